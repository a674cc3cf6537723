/*
 * Turns floating-point values into text and quotes strings for debug output. A float is first
 * reduced to its shortest round-trip digits plus a decimal exponent; the chosen layout then
 * decides whether these are placed around a decimal point or written with an exponent. Special
 * values and the sign are dealt with before that step. Quoting walks the text by UTF-8 character
 * and escapes what is not printable or not well formed. The functions share no state, and the
 * format_ and debug_quoted forms wrap the appending ones.
 */
#include "lib/json/format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "lib/common/utf8.h"

namespace vimo::json {
namespace {

// The shortest digits of |value| and the decimal exponent of the first one:
// value = 0.d1d2d3... * 10^point, i.e. `point` digits stand before the decimal point.
struct Digits {
  // Ample room: the shortest round-trip form of a double has at most 17 significant digits.
  char buf[32];
  int length = 0;
  int point = 0;
};

// Expects a finite, non-negative value. For 1.5e-5 to_chars gives 1.5e-05, which becomes the
// digits 15 with point -4, that is 0.15 * 10^-4.
template <class F>
Digits shortest_digits(F value) {
  char tmp[64];
  auto res = std::to_chars(tmp, tmp + sizeof tmp, value, std::chars_format::scientific);
  // tmp holds d[.ddd]e[+-]xx
  Digits d;
  const char* p = tmp;
  const char* end = res.ptr;
  if (*p == '-') ++p;
  while (p < end && *p != 'e') {
    if (*p != '.') d.buf[d.length++] = *p;
    ++p;
  }
  int exp = 0;
  // from_chars accepts a minus sign but not a plus sign, so a plus is stepped over first.
  if (p < end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
  // Drop trailing zeros of the mantissa (to_chars may give "1e+20" already, but be safe).
  while (d.length > 1 && d.buf[d.length - 1] == '0') --d.length;
  d.point = exp + 1;
  return d;
}

// Three cases by where the point falls. Digits 15 with point -4 give 0.000015; digit 2 with point
// 2 gives 20, plus .0 if the fraction is kept; digits 125 with point 1 give 1.25.
void append_positional(std::string& out, const Digits& d, bool keep_fraction) {
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(d.buf, d.length);
  } else if (d.point >= d.length) {
    out.append(d.buf, d.length);
    out.append(static_cast<std::size_t>(d.point - d.length), '0');
    if (keep_fraction) out += ".0";
  } else {
    out.append(d.buf, d.point);
    out += '.';
    out.append(d.buf + d.point, d.length - d.point);
  }
}

// Subtracting 1 undoes the shift made in shortest_digits, as one digit stands before the point
// here. Digit 1 with point 21 gives 1e20, without a plus sign or padding.
void append_exponent(std::string& out, const Digits& d) {
  out += d.buf[0];
  if (d.length > 1) {
    out += '.';
    out.append(d.buf + 1, d.length - 1);
  }
  out += 'e';
  out += std::to_string(d.point - 1);
}

// The order of the tests matters: NaN comes before the sign, so it prints without a minus, and
// signbit also catches -0.0, which a comparison with zero would miss.
template <class F>
void append_float(std::string& out, F value, FloatLayout layout, int json_max_point,
                  int json_min_point) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::signbit(value)) out += '-';
  if (std::isinf(value)) {
    out += "inf";
    return;
  }
  // Zero must leave before the switch: kDebug would see a magnitude below 1e-4 and print 0e0.
  if (value == 0) {
    out += layout == FloatLayout::kPlain ? "0" : "0.0";
    return;
  }
  Digits d = shortest_digits(std::fabs(value));
  switch (layout) {
    case FloatLayout::kJson:
      if (d.point <= json_max_point && d.point > json_min_point) {
        append_positional(out, d, /*keep_fraction=*/true);
      } else {
        append_exponent(out, d);
      }
      return;
    case FloatLayout::kPlain:
      append_positional(out, d, /*keep_fraction=*/false);
      return;
    case FloatLayout::kDebug: {
      // Compared by magnitude and not by point, with the same limits for float and double.
      double magnitude = std::fabs(static_cast<double>(value));
      if (magnitude >= 1e16 || magnitude < 1e-4) {
        append_exponent(out, d);
      } else {
        append_positional(out, d, /*keep_fraction=*/true);
      }
      return;
    }
  }
}

void append_utf8_escaped(std::string& out, std::uint32_t cp) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

void append_f64(std::string& out, double value, FloatLayout layout) {
  // With these bounds 1e15 (point 16) is still positional and 1e16 (point 17) is not; at the low
  // end 1e-5 (point -4) is positional and 1e-6 (point -5) is not.
  append_float(out, value, layout, 16, -5);
}

void append_f32(std::string& out, float value, FloatLayout layout) {
  append_float(out, value, layout, 13, -6);
}

std::string format_f64(double value, FloatLayout layout) {
  std::string out;
  append_f64(out, value, layout);
  return out;
}

std::string format_f32(float value, FloatLayout layout) {
  std::string out;
  append_f32(out, value, layout);
  return out;
}

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\0':
          out += "\\0";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            append_utf8_escaped(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // One well-formed UTF-8 character; C1 controls are escaped, any other byte (overlong
    // forms, surrogates, past U+10FFFF, cut-off sequences) shown as \x{..}.
    std::uint32_t cp = 0;
    std::size_t len = decode_utf8(text, i, cp);
    // Just one byte is consumed, so decoding is tried again at the very next byte and a valid
    // character after a bad byte is kept.
    if (len == 0) {
      char buf[16];
      int n = std::snprintf(buf, sizeof buf, "\\x{%x}", c);
      out.append(buf, static_cast<std::size_t>(n));
      ++i;
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9f) {
      append_utf8_escaped(out, cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

}  // namespace vimo::json
