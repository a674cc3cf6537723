// The source interface of TextSource (lib/json/source.h): typed reads over the parsing
// internals in reader.cpp.
#include <charconv>
#include <cmath>

#include "lib/json/reader.h"

namespace vimo::json {
namespace {

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- the source interface ----

Result<Token> TextSource::peek() {
  // Only the first byte decides, so a misspelt literal such as `nul` still gives kNull and fails
  // in the read that follows. skip_ws leaves p_ on the byte it returns and nothing is consumed
  // here, so peek can be repeated freely.
  switch (skip_ws()) {
    case -1:
      return Token::kEnd;
    case 'n':
      return Token::kNull;
    case 't':
      return Token::kTrue;
    case 'f':
      return Token::kFalse;
    case '"':
      return Token::kString;
    case '[':
      return Token::kArray;
    case '{':
      return Token::kObject;
    default: {
      int c = static_cast<unsigned char>(*p_);
      return c == '-' || is_digit(c) ? Token::kNumber : Token::kOther;
    }
  }
}

// Scalars are read to their end before the error is located, so the position is stamped after the
// value, and a malformed scalar gives its own syntax error in place of the type error. For arrays
// and objects only the opening byte is looked at; it stays unread.
Error TextSource::unexpected(std::string_view expected) {
  int c = skip_ws();
  switch (c) {
    case -1:
      fail_next(ErrorKind::kEofWhileParsingValue);
      return take_error();
    case 'n':
      ++p_;
      if (!parse_ident("ull")) return take_error();
      return located(Error::invalid_type(kUnexpectedNull, expected));
    case 't':
    case 'f':
      ++p_;
      if (!parse_ident(c == 't' ? "rue" : "alse")) return take_error();
      return located(Error::invalid_type(describe_bool(c == 't'), expected));
    case '"':
      ++p_;
      if (!parse_string(scratch_)) return take_error();
      return located(Error::invalid_type(describe_string(scratch_), expected));
    case '[':
      return located(Error::invalid_type(kUnexpectedSequence, expected));
    case '{':
      return located(Error::invalid_type(kUnexpectedMap, expected));
    default:
      if (c == '-' || is_digit(c)) {
        std::string_view text;
        if (!scan_number(text)) return take_error();
        Number n = Number::from_valid_text(text);
        // The sign picks the accessor so that both 64-bit ranges count as integers:
        // "18446744073709551615" fits only as_u64, "-5" only as_i64. "1.5" fits neither and gets
        // the general number text.
        bool integral = text[0] == '-' ? n.as_i64().has_value() : n.as_u64().has_value();
        return located(Error::invalid_type(
            integral ? describe_integer(text) : std::string(kUnexpectedNumber), expected));
      }
      fail_next(ErrorKind::kExpectedValue);
      return take_error();
  }
}

// False leaves the next value unread for a typed read. Once an `n` is seen the call is committed:
// a broken `nul` is an error and not a false.
Result<bool> TextSource::take_null() {
  if (skip_ws() != 'n') return false;
  ++p_;
  if (!parse_ident("ull")) return std::unexpected(take_error());
  return true;
}

Result<bool> TextSource::read_bool(std::string_view expected) {
  int c = skip_ws();
  if (c == 't' || c == 'f') {
    // The first letter is already known from c, so only the rest of the literal is matched.
    ++p_;
    if (!parse_ident(c == 't' ? "rue" : "alse")) return std::unexpected(take_error());
    return c == 't';
  }
  return std::unexpected(unexpected(expected));
}

Result<std::string> TextSource::read_string(std::string_view expected) {
  if (skip_ws() != '"') return std::unexpected(unexpected(expected));
  // parse_string starts after the opening quote, so the quote is stepped over here, as it is in
  // the other string reads.
  ++p_;
  std::string out;
  if (!parse_string(out)) return std::unexpected(take_error());
  return out;
}

// Shared by read_i64 and read_u64; the next byte must already start a number. With is_signed the
// bounds are min and max, otherwise umax alone. False means the error is waiting in err_ for the
// caller to take. A non-negative number sets both si and ui, and each caller uses only the one of
// its own type.
bool TextSource::typed_integer(std::string_view expected, bool is_signed, std::int64_t min,
                               std::int64_t max, std::uint64_t umax, std::int64_t& si,
                               std::uint64_t& ui) {
  std::string_view text;
  if (!scan_number(text)) return false;
  bool negative = text[0] == '-';
  // This tests the spelling and not the value: "1e3" is whole but still counts as a float.
  bool integral = text.find_first_of(".eE") == std::string_view::npos;
  std::int64_t sv = 0;
  std::uint64_t uv = 0;
  if (integral) {
    const char* b = text.data();
    const char* e = text.data() + text.size();
    auto res = negative ? std::from_chars(b, e, sv) : std::from_chars(b, e, uv);
    // An integer too large for 64 bits also ends up as not integral: "18446744073709551616" makes
    // from_chars report out of range, and the branch below describes it as a float.
    integral = res.ec == std::errc() && res.ptr == e;
  }
  // "-0" and integers beyond 64 bits are floats to this reader, like fractions and exponents.
  if (!integral || text == "-0") {
    err_ = located(
        Error::invalid_type(describe_float(Number::from_valid_text(text).as_f64()), expected));
    return false;
  }
  if (!negative) {
    // The comparison is unsigned, so max must not be negative: the cast would turn it into a huge
    // bound. With max 127, the text "200" gives an invalid-value error.
    if (uv > (is_signed ? static_cast<std::uint64_t>(max) : umax)) {
      err_ = located(Error::invalid_value(describe_integer(text), expected));
      return false;
    }
    ui = uv;
    si = static_cast<std::int64_t>(uv);
    return true;
  }
  // An unsigned read refuses every negative integer that gets here, so "-1" is an invalid value
  // and not an invalid type. "-0" has already left through the float branch.
  if (!is_signed || sv < min) {
    err_ = located(Error::invalid_value(describe_integer(text), expected));
    return false;
  }
  si = sv;
  return true;
}

Result<std::int64_t> TextSource::read_i64(std::string_view expected, std::int64_t min,
                                          std::int64_t max) {
  // peek always returns a token here, so value() cannot throw. It also skips the whitespace, which
  // puts p_ on the first byte of the number for typed_integer.
  if (peek().value() != Token::kNumber) return std::unexpected(unexpected(expected));
  std::int64_t si = 0;
  std::uint64_t ui = 0;
  if (!typed_integer(expected, true, min, max, 0, si, ui)) return std::unexpected(take_error());
  return si;
}

Result<std::uint64_t> TextSource::read_u64(std::string_view expected, std::uint64_t max) {
  if (peek().value() != Token::kNumber) return std::unexpected(unexpected(expected));
  std::int64_t si = 0;
  std::uint64_t ui = 0;
  if (!typed_integer(expected, false, 0, 0, max, si, ui)) return std::unexpected(take_error());
  return ui;
}

Result<double> TextSource::read_f64(std::string_view expected) {
  if (peek().value() != Token::kNumber) return std::unexpected(unexpected(expected));
  std::string_view text;
  if (!scan_number(text)) return std::unexpected(take_error());
  double v = Number::from_valid_text(text).as_f64();
  // Only overflow is refused: "1e999" becomes infinity and fails, while "1e-999" rounds to zero
  // and is returned.
  if (std::isinf(v)) {
    fail_here(ErrorKind::kNumberOutOfRange);
    return std::unexpected(take_error());
  }
  return v;
}

Result<Value> TextSource::read_value() {
  Value v;
  if (!parse_value(&v)) return std::unexpected(take_error());
  return v;
}

Result<void> TextSource::skip_value() {
  // The null target means that no Value is built, but the text is still parsed, and a failure
  // inside the skipped value is returned.
  if (!parse_value(nullptr)) return std::unexpected(take_error());
  return {};
}

Result<void> TextSource::enter_array() {
  skip_ws();
  if (!enter('[')) return std::unexpected(take_error());
  return {};
}

Result<bool> TextSource::next_element() {
  // has_next_element gives false both at the closing bracket and on a failure; err_ tells the two
  // apart. An error left over in err_ would therefore turn a normal end into a failure.
  if (has_next_element()) return true;
  if (err_) return std::unexpected(take_error());
  return false;
}

Result<void> TextSource::leave_array() {
  if (!end_array()) return std::unexpected(take_error());
  return {};
}

Result<void> TextSource::enter_object() {
  skip_ws();
  if (!enter('{')) return std::unexpected(take_error());
  return {};
}

// On true, the key is read but its colon is not: key_colon must come before the value is read. As
// with elements, err_ separates the end of the object from a failure.
Result<bool> TextSource::next_key(std::string& key) {
  if (!has_next_key()) {
    if (err_) return std::unexpected(take_error());
    return false;
  }
  ++p_;
  if (!parse_string(key)) return std::unexpected(take_error());
  return true;
}

Result<void> TextSource::key_colon() {
  if (!object_colon()) return std::unexpected(take_error());
  return {};
}

Result<void> TextSource::leave_object() {
  if (!end_object()) return std::unexpected(take_error());
  return {};
}

// A string is the whole variant. For `{"A": 1}` this reads the brace and the name A; the caller
// then calls key_colon, reads the 1 and passes the same head to leave_variant, which takes the
// closing brace.
Result<VariantHead> TextSource::enter_variant() {
  int c = skip_ws();
  VariantHead head;
  if (c == '"') {
    ++p_;
    if (!parse_string(head.name)) return std::unexpected(take_error());
    return head;
  }
  if (c != '{') {
    // Other kinds of value give a syntax error here and not an invalid-type error; the end of the
    // input has its own kind.
    fail_next(c == -1 ? ErrorKind::kEofWhileParsingValue : ErrorKind::kExpectedValue);
    return std::unexpected(take_error());
  }
  if (!enter(c)) return std::unexpected(take_error());
  // The variant name must follow the brace directly: `{}` has no value where one is needed.
  if (skip_ws() != '"') return std::unexpected(unexpected("variant identifier"));
  ++p_;
  if (!parse_string(head.name)) return std::unexpected(take_error());
  head.is_object = true;
  return head;
}

// The string form opened nothing, so there is nothing to close. The object form must end right
// after its one value: in `{"A": 1, "B": 2}` the comma is refused.
Result<void> TextSource::leave_variant(const VariantHead& head) {
  if (!head.is_object) return {};
  int c = skip_ws();
  if (c == '}') {
    ++p_;
    // The brace is consumed here without end_object, so the nesting level has to be lowered by
    // hand.
    --depth_;
    return {};
  }
  fail_here(c == -1 ? ErrorKind::kEofWhileParsingObject : ErrorKind::kExpectedValue);
  return std::unexpected(take_error());
}

// Called after the top-level value. Only whitespace may follow it, so `1 2` fails at the 2.
Result<void> TextSource::finish() {
  if (skip_ws() != -1) {
    fail_next(ErrorKind::kTrailingCharacters);
    return std::unexpected(take_error());
  }
  return {};
}

}  // namespace vimo::json
