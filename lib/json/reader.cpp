/*
 * Reads JSON by recursive descent over borrowed bytes, with p_ as the cursor that the helpers
 * share. parse() reads one value and then calls finish, so leftover text is refused. parse_value
 * picks a routine from the next byte after whitespace; a container goes through enter, then
 * has_next_element or has_next_key until they return false, then end_array or end_object. False
 * from a helper means an error is stored in err_, except that those two also return false at the
 * closing byte, so their callers must look at err_. Line and column are counted from the start of
 * the text when an error needs them.
 */
#include "lib/json/reader.h"

#include "lib/common/utf8.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vimo::json {
namespace {

inline bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
// Takes an int so that the -1 from skip_ws, or a byte above 0x7f where char is signed, compares as
// no digit; std::isdigit is undefined for such negative values.
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10ffff that is no surrogate, which parse_escape ensures. For
// example 0xe9 takes two bytes: 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace

Result<Value> parse(std::string_view text) {
  TextSource src(text);
  auto v = src.read_value();
  if (!v) return v;
  if (auto end = src.finish(); !end) return std::unexpected(std::move(end).error());
  return v;
}

TextSource::TextSource(std::string_view text)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

// ---- errors and positions ----

bool TextSource::fail_at(ErrorKind kind, std::size_t offset) {
  Error e = Error::syntax(kind);
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q < begin_ + offset; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  e.at(line, static_cast<std::size_t>(begin_ + offset - line_start));
  err_ = std::move(e);
  return false;
}

// Call only after a failure, since err_ is dereferenced unchecked. The reset matters because the
// container loops take a set err_ to mean that the current step failed.
Error TextSource::take_error() {
  Error e = std::move(*err_);
  err_.reset();
  return e;
}

// An error that has a position keeps it, so when one passes outward through nested values the
// innermost position stands. Otherwise the position is the cursor, the end of what was consumed.
Error TextSource::located(Error e) const {
  if (e.has_position()) return e;
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q < p_; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  e.at(line, static_cast<std::size_t>(p_ - line_start));
  return e;
}

int TextSource::skip_ws() {
  while (p_ < end_ && is_ws(static_cast<unsigned char>(*p_))) ++p_;
  // The byte is returned but not consumed. The cast keeps 0xff apart from the -1 that marks the
  // end, where char is signed.
  return p_ < end_ ? static_cast<unsigned char>(*p_) : -1;
}

// ---- scalars ----

bool TextSource::parse_ident(std::string_view rest) {
  for (char c : rest) {
    if (p_ == end_) return fail_here(ErrorKind::kEofWhileParsingValue);
    // The byte is consumed before the comparison, so the column includes the offender: "nulx"
    // fails at column 4, while "nul" runs out at column 3.
    if (*p_++ != c) return fail_here(ErrorKind::kExpectedIdent);
  }
  return true;
}

bool TextSource::parse_hex4(std::uint32_t& out) {
  if (end_ - p_ < 4) {
    // Moving to the end places the error at the end of the text, even if the few bytes left are
    // not hex digits.
    p_ = end_;
    return fail_here(ErrorKind::kEofWhileParsingString);
  }
  out = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(static_cast<unsigned char>(*p_++));
    if (h < 0) return fail_here(ErrorKind::kInvalidEscape);
    out = (out << 4) | static_cast<std::uint32_t>(h);
  }
  return true;
}

bool TextSource::parse_escape(std::string& out) {
  // The backslash is already consumed here.
  if (p_ == end_) return fail_here(ErrorKind::kEofWhileParsingString);
  char c = *p_++;
  switch (c) {
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail_here(ErrorKind::kInvalidEscape);
  }
  std::uint32_t n = 0;
  if (!parse_hex4(n)) return false;
  // A trailing surrogate cannot come first. Once this is ruled out, the next test lets every code
  // unit outside the leading range through as a code point of its own.
  if (n >= 0xdc00 && n <= 0xdfff) return fail_here(ErrorKind::kLoneLeadingSurrogate);
  if (n < 0xd800 || n > 0xdbff) {
    append_utf8(out, n);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char want : {'\\', 'u'}) {
    if (p_ == end_) return fail_here(ErrorKind::kEofWhileParsingString);
    if (*p_++ != want) return fail_here(ErrorKind::kUnexpectedEndOfHexEscape);
  }
  std::uint32_t n2 = 0;
  if (!parse_hex4(n2)) return false;
  if (n2 < 0xdc00 || n2 > 0xdfff) return fail_here(ErrorKind::kLoneLeadingSurrogate);
  append_utf8(out, (((n - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000);
  return true;
}

bool TextSource::parse_string(std::string& out) {
  out.clear();
  // start marks the first byte not yet copied to out. Plain bytes gather between start and p_ and
  // are appended in one go at the closing quote or the next escape.
  const char* start = p_;
  while (true) {
    while (p_ < end_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p_;
    }
    if (p_ == end_) return fail_here(ErrorKind::kEofWhileParsingString);
    auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out.append(start, p_);
      ++p_;
      return true;
    }
    if (c == '\\') {
      out.append(start, p_);
      ++p_;
      if (!parse_escape(out)) return false;
      // The decoded escape is already in out, so the pending run restarts behind it; otherwise the
      // raw escape would be copied too.
      start = p_;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      return fail_here(ErrorKind::kControlCharacterInString);
    }
    std::size_t len = utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                    reinterpret_cast<const unsigned char*>(end_));
    if (len == 0) {
      ++p_;
      return fail_here(ErrorKind::kInvalidUnicodeCodePoint);
    }
    // A well-formed multi-byte sequence is stepped over whole and stays in the pending run.
    p_ += len;
  }
}

bool TextSource::scan_number(std::string_view& text) {
  const char* start = p_;
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ == end_) return fail_here(ErrorKind::kEofWhileParsingValue);
  if (*p_ == '0') {
    ++p_;
    // A leading zero must stand alone: "01" fails at column 2, while "0", "0.1" and "0e1" go on.
    if (p_ < end_ && is_digit(*p_)) return fail_next(ErrorKind::kInvalidNumber);
  } else if (is_digit(*p_)) {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return fail_next(ErrorKind::kInvalidNumber);
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    // Running out of text and meeting a wrong byte are different errors: "1." is an EOF at column
    // 2, "1.e5" an invalid number at column 3.
    if (p_ == end_) return fail_here(ErrorKind::kEofWhileParsingValue);
    if (!is_digit(*p_)) return fail_next(ErrorKind::kInvalidNumber);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_here(ErrorKind::kEofWhileParsingValue);
    if (!is_digit(*p_)) return fail_next(ErrorKind::kInvalidNumber);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  // The view points into the source text and keeps the spelling, such as 1.50. What follows the
  // number is left for the caller to judge.
  text = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

// ---- containers ----

bool TextSource::enter(int open_byte) {
  // The check comes before any change, with the bracket still unread, so fail_next counts it in
  // the column: the 128th "[" in a row fails at column 128.
  if (depth_ >= kMaxNesting) return fail_next(ErrorKind::kRecursionLimitExceeded);
  (void)open_byte;
  ++p_;
  ++depth_;
  // A sibling container closed earlier may have left this slot false, so it is set again on each
  // entry.
  first_[depth_] = true;
  return true;
}

// Moves past the separator before the next entry of the open array or object. Returns the
// byte the entry starts with, kEntriesEnd at the closing byte, or kEntryFailed after
// recording the error.
int TextSource::next_entry(char close, ErrorKind eof_kind, ErrorKind separator_kind) {
  auto fail = [this](ErrorKind kind) {
    fail_next(kind);
    return kEntryFailed;
  };
  int c = skip_ws();
  // The closing byte stays unread; end_array or end_object consumes it and lowers depth_.
  if (c == close) return kEntriesEnd;
  if (c == -1) return fail(eof_kind);
  // A first entry needs no comma. In "[,1]" the comma itself is returned as the entry's first
  // byte, and parse_value then refuses it with kExpectedValue.
  if (first_[depth_]) {
    first_[depth_] = false;
  } else if (c == ',') {
    ++p_;
    c = skip_ws();
  } else {
    return fail(separator_kind);
  }
  // Only a comma can lead to a closing byte here, because the test above has already returned for
  // one without a comma.
  if (c == close) return fail(ErrorKind::kTrailingComma);
  if (c == -1) return fail(ErrorKind::kEofWhileParsingValue);
  return c;
}

bool TextSource::has_next_element() {
  // Both sentinels are negative and real bytes are not, so one comparison covers the end and the
  // failure.
  return next_entry(']', ErrorKind::kEofWhileParsingList, ErrorKind::kExpectedListCommaOrEnd) >= 0;
}

bool TextSource::has_next_key() {
  int c = next_entry('}', ErrorKind::kEofWhileParsingObject, ErrorKind::kExpectedObjectCommaOrEnd);
  if (c < 0) return false;
  // The opening quote stays unread, so the caller must step over it before parse_string.
  if (c == '"') return true;
  return fail_next(ErrorKind::kKeyMustBeAString);
}

bool TextSource::object_colon() {
  int c = skip_ws();
  if (c == ':') {
    ++p_;
    return true;
  }
  return fail_next(c == -1 ? ErrorKind::kEofWhileParsingObject : ErrorKind::kExpectedColon);
}

// parse_value arrives with the bracket next. The other branches give the error for a caller that
// stops while entries remain.
bool TextSource::end_array() {
  int c = skip_ws();
  if (c == ']') {
    ++p_;
    --depth_;
    return true;
  }
  if (c == ',') {
    ++p_;
    c = skip_ws();
    return fail_next(c == ']' ? ErrorKind::kTrailingComma : ErrorKind::kTrailingCharacters);
  }
  return fail_next(c == -1 ? ErrorKind::kEofWhileParsingList : ErrorKind::kExpectedListCommaOrEnd);
}

bool TextSource::end_object() {
  int c = skip_ws();
  if (c == '}') {
    ++p_;
    --depth_;
    return true;
  }
  if (c == ',') return fail_next(ErrorKind::kTrailingComma);
  return fail_next(c == -1 ? ErrorKind::kEofWhileParsingObject : ErrorKind::kTrailingCharacters);
}

// With a null out the value is checked just as strictly but not stored. Recursion passes through
// enter, which bounds its depth by kMaxNesting.
bool TextSource::parse_value(Value* out) {
  int c = skip_ws();
  switch (c) {
    case -1:
      return fail_next(ErrorKind::kEofWhileParsingValue);
    case 'n':
      ++p_;
      if (!parse_ident("ull")) return false;
      if (out) *out = Value();
      return true;
    case 't':
      ++p_;
      if (!parse_ident("rue")) return false;
      if (out) *out = Value(true);
      return true;
    case 'f':
      ++p_;
      if (!parse_ident("alse")) return false;
      if (out) *out = Value(false);
      return true;
    case '"': {
      ++p_;
      if (!out) return parse_string(scratch_);
      std::string text;
      if (!parse_string(text)) return false;
      *out = Value(std::move(text));
      return true;
    }
    case '[': {
      if (!enter(c)) return false;
      Array items;
      while (true) {
        if (!has_next_element()) {
          if (err_) return false;
          break;
        }
        if (out) {
          items.emplace_back();
          // The element is filled in place; the pointer stays valid because items does not grow
          // until this call returns.
          if (!parse_value(&items.back())) return false;
        } else if (!parse_value(nullptr)) {
          return false;
        }
      }
      if (!end_array()) return false;
      if (out) *out = Value(std::move(items));
      return true;
    }
    case '{': {
      if (!enter(c)) return false;
      Object members;
      std::string key;
      while (true) {
        if (!has_next_key()) {
          if (err_) return false;
          break;
        }
        ++p_;
        if (!parse_string(key) || !object_colon()) return false;
        if (out) {
          Value v;
          if (!parse_value(&v)) return false;
          // A repeated key takes the later value. The moved-from key can be reused because
          // parse_string clears it first.
          members.insert_or_assign(std::move(key), std::move(v));
        } else if (!parse_value(nullptr)) {
          return false;
        }
      }
      if (!end_object()) return false;
      if (out) *out = Value(std::move(members));
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        std::string_view text;
        if (!scan_number(text)) return false;
        // from_valid_text may rely on the number grammar because scan_number has just accepted
        // this text.
        if (out) *out = Value(Number::from_valid_text(text));
        return true;
      }
      return fail_next(ErrorKind::kExpectedValue);
  }
}

}  // namespace vimo::json
