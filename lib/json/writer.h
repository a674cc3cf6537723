// JSON writers: a streaming Writer that appends to a string, and whole-value helpers.
//
// Compact style has no whitespace at all. Pretty style puts each member or element of a
// non-empty object or array on its own line, indented two spaces per level, with ": "
// after keys; an empty object or array stays "{}" / "[]"; no line break after the last
// character. Strings escape the quotation mark, the backslash, \b \t \n \f \r, and other
// characters below U+0020 as \u00xx (lower-case hex); everything else, the slash and all
// non-ASCII characters included, is written as it is; bytes that are not UTF-8 (a text from
// the file system, say) are written as U+FFFD, so the output is always valid JSON. Numbers held as
// Number are written as their text; doubles in the kJson layout of lib/json/format.h, NaN and
// infinities as null.
//
//   std::string out;
//   json::Writer w(out);
//   w.begin_object(); w.key("id"); w.string("a"); w.key("n"); w.null(); w.end_object();
//   // out == R"({"id":"a","n":null})"
//
// The writer does not check the call sequence: callers pair begin/end and give a key before
// each member value. It borrows the output string. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json/value.h"

namespace vimo::json {

enum class Style : std::uint8_t { kCompact, kPretty };

class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::kCompact) : out_(out), style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool v);
  void string(std::string_view v);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void floating(double v);
  void floating(float v);
  void number(const Number& n);
  // Splices text that is already valid JSON (compact form) as one value.
  void raw(std::string_view json);
  void value(const Value& v);

  Style style() const { return style_; }
  std::string& out() { return out_; }

 private:
  void before_value();
  void newline_indent();

  std::string& out_;
  Style style_;
  int depth_ = 0;
  bool after_key_ = false;
  // Whether the container open at each depth has an entry yet (depth 0 is the top level).
  std::string has_entry_ = std::string(1, '\0');
};

// Appends `text` as a quoted, escaped JSON string.
void append_quoted(std::string& out, std::string_view text);

std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

}  // namespace vimo::json
