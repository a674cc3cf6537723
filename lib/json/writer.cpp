/*
 * Turns a sequence of calls, or a whole `Value` tree, into JSON text appended to a borrowed
 * string. Value methods start with `before_value`, which settles the comma and line break owed to
 * the enclosing container; `key` does that work for members and sets `after_key_` so that the
 * value after it adds none. `depth_` selects the flag in `has_entry_` that tells whether a comma
 * is due. `value` walks a tree through these same public methods, so both ways of writing share
 * one layout.
 */
#include "lib/json/writer.h"

#include <charconv>
#include <cmath>

#include "lib/common/utf8.h"
#include "lib/json/format.h"

namespace vimo::json {

// Copies unescaped text in runs: `start` is the first byte not yet written, and a run is flushed
// only when a byte needs replacing or the text ends.
void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t len =
          utf8_sequence(reinterpret_cast<const unsigned char*>(text.data()) + i,
                        reinterpret_cast<const unsigned char*>(text.data()) + text.size());
      if (len != 0) {
        // The loop's own `++i` supplies the last step past the sequence.
        i += len - 1;
        continue;
      }
      // Not UTF-8: written as U+FFFD so the output stays valid JSON.
      out.append(text.data() + start, i - start);
      // Skips a single byte, so a cut-off sequence such as E2 82 yields two replacement
      // characters.
      start = i + 1;
      out += "\xEF\xBF\xBD";
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(text.data() + start, text.size() - start);
  out += '"';
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // Top-level values have no container, hence no separator.
  if (depth_ == 0) return;
  if (has_entry_[depth_]) out_ += ',';
  has_entry_[depth_] = 1;
  if (style_ == Style::kPretty) newline_indent();
}

void Writer::key(std::string_view name) {
  if (has_entry_[depth_]) out_ += ',';
  has_entry_[depth_] = 1;
  if (style_ == Style::kPretty) newline_indent();
  append_quoted(out_, name);
  out_ += style_ == Style::kPretty ? ": " : ":";
  after_key_ = true;
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  ++depth_;
  // The flag string grows when a depth is first reached and keeps its size afterwards. The reset
  // below matters for siblings: in [[1],[2]] the first inner array leaves the flag set, and the
  // second would otherwise open with a comma.
  if (has_entry_.size() <= static_cast<std::size_t>(depth_)) has_entry_.push_back(0);
  has_entry_[depth_] = 0;
}

void Writer::end_object() {
  // Read before `depth_` drops, because the flag belongs to the container being closed; the line
  // break comes after, so the bracket lines up with the parent's indentation.
  bool had = has_entry_[depth_];
  --depth_;
  if (had && style_ == Style::kPretty) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  ++depth_;
  if (has_entry_.size() <= static_cast<std::size_t>(depth_)) has_entry_.push_back(0);
  has_entry_[depth_] = 0;
}

void Writer::end_array() {
  bool had = has_entry_[depth_];
  --depth_;
  if (had && style_ == Style::kPretty) newline_indent();
  out_ += ']';
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::string(std::string_view v) {
  before_value();
  append_quoted(out_, v);
}

void Writer::integer(std::int64_t v) {
  before_value();
  // The longest results, the minimum int64 with its sign and the maximum uint64, take 20
  // characters, so the conversion cannot run out of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::floating(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  append_f64(out_, v, FloatLayout::kJson);
}

// Kept apart from the double overload because widening 0.1f first would print 0.10000000149011612
// instead of 0.1.
void Writer::floating(float v) {
  before_value();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  append_f32(out_, v, FloatLayout::kJson);
}

void Writer::number(const Number& n) {
  before_value();
  out_ += n.text();
}

void Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
}

// Recurses once per nesting level, so stack use grows with the depth of the document.
void Writer::value(const Value& v) {
  switch (v.type()) {
    case Type::kNull:
      null();
      return;
    case Type::kBool:
      boolean(v.as_bool());
      return;
    case Type::kNumber:
      number(v.as_number());
      return;
    case Type::kString:
      string(v.as_string());
      return;
    case Type::kArray:
      begin_array();
      for (const Value& item : v.as_array()) value(item);
      end_array();
      return;
    case Type::kObject:
      begin_object();
      for (const Member& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      return;
  }
}

std::string to_compact(const Value& v) {
  std::string out;
  Writer(out).value(v);
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  Writer(out, Style::kPretty).value(v);
  return out;
}

}  // namespace vimo::json
