/*
 * Builds the message texts of JSON errors and sorts error kinds into categories. The factories
 * format a complete message once and store it with the kind, leaving the position unset; a reader
 * may add that later through at(), and to_string joins the two. The unknown-name factories share
 * one helper for listing the accepted names. The describe functions at the end produce the wording
 * that callers pass in as the unexpected half of a type or value error.
 */
#include "lib/json/error.h"

#include <fmt/format.h>

#include "lib/json/format.h"

namespace vimo::json {
namespace {

// The views refer to string literals, so they stay valid after the return. A kind without a case
// here falls to the general text at the end, so a new syntax kind needs its own case to get a
// specific message.
std::string_view syntax_message(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kEofWhileParsingValue:
      return "EOF while parsing a value";
    case ErrorKind::kEofWhileParsingString:
      return "EOF while parsing a string";
    case ErrorKind::kEofWhileParsingList:
      return "EOF while parsing a list";
    case ErrorKind::kEofWhileParsingObject:
      return "EOF while parsing an object";
    case ErrorKind::kExpectedColon:
      return "expected `:`";
    case ErrorKind::kExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case ErrorKind::kExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case ErrorKind::kExpectedIdent:
      return "expected ident";
    case ErrorKind::kExpectedValue:
      return "expected value";
    case ErrorKind::kInvalidEscape:
      return "invalid escape";
    case ErrorKind::kInvalidNumber:
      return "invalid number";
    case ErrorKind::kNumberOutOfRange:
      return "number out of range";
    case ErrorKind::kInvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case ErrorKind::kControlCharacterInString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ErrorKind::kKeyMustBeAString:
      return "key must be a string";
    case ErrorKind::kLoneLeadingSurrogate:
      return "lone leading surrogate in hex escape";
    case ErrorKind::kUnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case ErrorKind::kTrailingComma:
      return "trailing comma";
    case ErrorKind::kTrailingCharacters:
      return "trailing characters";
    case ErrorKind::kRecursionLimitExceeded:
      return "recursion limit exceeded";
    default:
      return "invalid JSON";
  }
}

// Expects at least one name: an empty list would give just the words "one of ", which is why both
// callers handle that case first. Two names are joined with "or"; from three on they form a
// comma-separated list.
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

}  // namespace

Error Error::syntax(ErrorKind kind) { return Error(kind, std::string(syntax_message(kind))); }

// Both halves are inserted as given, without quoting. The unexpected text null with the expected
// text a string gives: invalid type: null, expected a string.
Error Error::invalid_type(std::string_view unexpected, std::string_view expected) {
  return Error(ErrorKind::kInvalidType,
               fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

Error Error::invalid_value(std::string_view unexpected, std::string_view expected) {
  return Error(ErrorKind::kInvalidValue,
               fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

Error Error::invalid_length(std::size_t len, std::string_view expected) {
  return Error(ErrorKind::kInvalidLength,
               fmt::format("invalid length {}, expected {}", len, expected));
}

// The empty list gets a sentence of its own, since one_of has no sensible text for it.
Error Error::unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  if (expected.empty()) {
    return Error(ErrorKind::kUnknownVariant,
                 fmt::format("unknown variant `{}`, there are no variants", variant));
  }
  return Error(ErrorKind::kUnknownVariant,
               fmt::format("unknown variant `{}`, expected {}", variant, one_of(expected)));
}

// read_record_object gets here only for records with deny_unknown set, passing the field names in
// declaration order.
Error Error::unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  if (expected.empty()) {
    return Error(ErrorKind::kUnknownField,
                 fmt::format("unknown field `{}`, there are no fields", field));
  }
  return Error(ErrorKind::kUnknownField,
               fmt::format("unknown field `{}`, expected {}", field, one_of(expected)));
}

Error Error::missing_field(std::string_view field) {
  return Error(ErrorKind::kMissingField, fmt::format("missing field `{}`", field));
}

Error Error::duplicate_field(std::string_view field) {
  return Error(ErrorKind::kDuplicateField, fmt::format("duplicate field `{}`", field));
}

// The category is derived from the kind given here, so a caller that passes a kind other than
// kCustom also decides what category() and is_eof() report.
Error Error::custom(std::string message, ErrorKind kind) { return Error(kind, std::move(message)); }

Error Error::io(std::string message) { return Error(ErrorKind::kIo, std::move(message)); }

// The default branch makes a kind a syntax error. A new data, end-of-input or stream kind has to
// be listed above it, or it will be reported as syntax.
ErrorCategory Error::category() const {
  switch (kind_) {
    case ErrorKind::kIo:
      return ErrorCategory::kIo;
    case ErrorKind::kEofWhileParsingValue:
    case ErrorKind::kEofWhileParsingString:
    case ErrorKind::kEofWhileParsingList:
    case ErrorKind::kEofWhileParsingObject:
      return ErrorCategory::kEof;
    case ErrorKind::kInvalidType:
    case ErrorKind::kInvalidValue:
    case ErrorKind::kInvalidLength:
    case ErrorKind::kUnknownVariant:
    case ErrorKind::kUnknownField:
    case ErrorKind::kMissingField:
    case ErrorKind::kDuplicateField:
    case ErrorKind::kCustom:
      return ErrorCategory::kData;
    default:
      return ErrorCategory::kSyntax;
  }
}

std::string Error::to_string() const {
  if (line_ == 0) return message_;
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

// Takes the digits as text, so an integer too large for a built-in type can be shown unchanged.
std::string describe_integer(std::string_view digits) {
  return fmt::format("integer `{}`", digits);
}

// The JSON layout keeps the fraction of integral values: 2.0 is shown as 2.0 and cannot be
// mistaken for the integer 2.
std::string describe_float(double value) {
  return fmt::format("floating point `{}`", format_f64(value, FloatLayout::kJson));
}

// The quoting escapes line breaks and other control characters, so a string from the input cannot
// split the message over several lines.
std::string describe_string(std::string_view value) { return "string " + debug_quoted(value); }

}  // namespace vimo::json
