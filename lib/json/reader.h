// The strict JSON text reader.
//
// Grammar: RFC 8259 JSON; whitespace is space, tab, line feed and carriage return only (a
// byte-order mark is not whitespace); strings must be valid UTF-8 and escapes are decoded;
// after the value only whitespace may follow ("trailing characters"). Objects and arrays
// may nest 127 levels deep; opening a 128th level fails with "recursion limit exceeded".
// Every error carries the line and column where reading stopped: for syntax errors the
// offending byte (or the end of the text), for data errors the end of what was consumed.
//
//   Result<Value> v = json::parse(R"({"a": [1, 2.50]})");
//   // json::parse("{} x") -> "trailing characters at line 1 column 4"
//
// TextSource is the pull reader behind parse() and behind the record binding's typed reads
// from text (lib/json/binding.h); its members are those listed in lib/json/source.h. It
// borrows the text, which must outlive it. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json/error.h"
#include "lib/json/source.h"
#include "lib/json/value.h"

namespace vimo::json {

// Nesting: the outermost array or object is level 1; level 128 is refused.
inline constexpr int kMaxNesting = 127;

// Reads one JSON value that fills `text` (whitespace around it allowed).
Result<Value> parse(std::string_view text);

class TextSource {
 public:
  static constexpr bool kIsText = true;

  explicit TextSource(std::string_view text);

  Result<Token> peek();
  Error unexpected(std::string_view expected);
  Result<bool> take_null();
  Result<bool> read_bool(std::string_view expected = "a boolean");
  Result<std::string> read_string(std::string_view expected = "a string");
  Result<std::int64_t> read_i64(std::string_view expected, std::int64_t min, std::int64_t max);
  Result<std::uint64_t> read_u64(std::string_view expected, std::uint64_t max);
  Result<double> read_f64(std::string_view expected);
  Result<Value> read_value();
  Result<void> skip_value();

  Result<void> enter_array();
  Result<bool> next_element();
  Result<void> leave_array();
  Result<void> enter_object();
  Result<bool> next_key(std::string& key);
  Result<void> key_colon();
  Result<void> leave_object();
  Result<VariantHead> enter_variant();
  Result<void> leave_variant(const VariantHead& head);

  Error located(Error e) const;
  // After the top-level value: only whitespace may remain.
  Result<void> finish();

  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

 private:
  // The internals report failure by returning false after storing the error in err_; the
  // public members turn that into a Result.
  bool fail_at(ErrorKind kind, std::size_t offset);
  bool fail_here(ErrorKind kind) { return fail_at(kind, offset()); }
  // The error position includes the next byte (the offending one), capped at the end.
  bool fail_next(ErrorKind kind) { return fail_at(kind, p_ < end_ ? offset() + 1 : offset()); }
  Error take_error();

  int skip_ws();  // the next byte after whitespace, or -1 at the end
  bool parse_value(Value* out);
  bool parse_ident(std::string_view rest);
  bool parse_string(std::string& out);  // REQUIRES: the opening quote is consumed
  bool parse_escape(std::string& out);
  bool parse_hex4(std::uint32_t& out);
  bool scan_number(std::string_view& text);
  bool enter(int open_byte);
  bool has_next_element();
  bool has_next_key();
  static constexpr int kEntriesEnd = -3;
  static constexpr int kEntryFailed = -2;
  int next_entry(char close, ErrorKind eof_kind, ErrorKind separator_kind);
  bool object_colon();
  bool end_array();
  bool end_object();
  // Parses the number at p_ the way typed integer reads do, producing an error (without
  // position) for values of the wrong kind or range.
  bool typed_integer(std::string_view expected, bool is_signed, std::int64_t min, std::int64_t max,
                     std::uint64_t umax, std::int64_t& si, std::uint64_t& ui);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  // first_[d]: the container open at depth d has not yielded an element yet.
  bool first_[kMaxNesting + 2] = {};
  std::string scratch_;
  std::optional<Error> err_;
};

}  // namespace vimo::json
