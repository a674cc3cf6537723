// Errors of the JSON module: one vocabulary for the text reader, the value reader and the
// record binding, so every module that reads JSON reports the same kinds and texts.
//
// An error carries its kind, its message without position, and for errors found in JSON
// text the line (from 1) and column (bytes on that line) where reading stopped. The display
// text is the message followed by " at line L column C" when a position is known, e.g.
// "missing field `id` at line 1 column 2". Errors are plain values, safe to copy and to
// use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vimo::json {

enum class ErrorKind : std::uint8_t {
  // Input-output failure of a stream being read; no position.
  kIo,
  // End of input where more was needed (the "end of input" kinds).
  kEofWhileParsingValue,
  kEofWhileParsingString,
  kEofWhileParsingList,
  kEofWhileParsingObject,
  // Syntax errors of the text.
  kExpectedColon,
  kExpectedListCommaOrEnd,
  kExpectedObjectCommaOrEnd,
  kExpectedIdent,
  kExpectedValue,
  kInvalidEscape,
  kInvalidNumber,
  kNumberOutOfRange,
  kInvalidUnicodeCodePoint,
  kControlCharacterInString,
  kKeyMustBeAString,
  kLoneLeadingSurrogate,
  kUnexpectedEndOfHexEscape,
  kTrailingComma,
  kTrailingCharacters,
  kRecursionLimitExceeded,
  // Data errors: well-formed JSON that does not fit the type being read.
  kInvalidType,
  kInvalidValue,
  kInvalidLength,
  kUnknownVariant,
  kUnknownField,
  kMissingField,
  kDuplicateField,
  kCustom,
};

enum class ErrorCategory : std::uint8_t { kIo, kEof, kSyntax, kData };

class Error {
 public:
  // An error of a syntax or end-of-input kind, with the kind's fixed message.
  static Error syntax(ErrorKind kind);
  // "invalid type: <unexpected>, expected <expected>", e.g. unexpected `integer `5``,
  // expected `a string`. See describe_* below for the unexpected texts.
  static Error invalid_type(std::string_view unexpected, std::string_view expected);
  // "invalid value: <unexpected>, expected <expected>".
  static Error invalid_value(std::string_view unexpected, std::string_view expected);
  // "invalid length <len>, expected <expected>".
  static Error invalid_length(std::size_t len, std::string_view expected);
  // "unknown variant `x`, expected one of `a`, `b`, `c`" (or "expected `a`",
  // "expected `a` or `b`", "there are no variants").
  static Error unknown_variant(std::string_view variant,
                               std::span<const std::string_view> expected);
  // "unknown field `x`, expected one of ..." (same list forms; "there are no fields").
  static Error unknown_field(std::string_view field, std::span<const std::string_view> expected);
  static Error missing_field(std::string_view field);    // "missing field `x`"
  static Error duplicate_field(std::string_view field);  // "duplicate field `x`"
  // A message of the caller's own, such as "data did not match any variant of untagged
  // enum Term". `kind` lets a caller keep a data kind with a text of its own.
  static Error custom(std::string message, ErrorKind kind = ErrorKind::kCustom);
  static Error io(std::string message);

  ErrorKind kind() const { return kind_; }
  ErrorCategory category() const;
  bool is_eof() const { return category() == ErrorCategory::kEof; }
  // The message without the position.
  const std::string& message() const { return message_; }

  bool has_position() const { return line_ != 0; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  // Sets the position (line from 1). Used by the text reader.
  Error& at(std::size_t line, std::size_t column) {
    line_ = line;
    column_ = column;
    return *this;
  }

  // The message, plus " at line L column C" when the position is known.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind_;
  std::string message_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

// Texts for the "unexpected" half of invalid-type and invalid-value errors.
inline constexpr std::string_view kUnexpectedNull = "null";
inline constexpr std::string_view kUnexpectedSequence = "sequence";
inline constexpr std::string_view kUnexpectedMap = "map";
inline constexpr std::string_view kUnexpectedNumber = "number";  // a number held in a value
std::string describe_bool(bool value);                           // boolean `true`
std::string describe_integer(std::string_view digits);           // integer `5`
std::string describe_float(double value);                        // floating point `1.5`
std::string describe_string(std::string_view value);             // string "abc" (debug-quoted)

}  // namespace vimo::json
