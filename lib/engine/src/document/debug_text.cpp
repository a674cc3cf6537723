#include "lib/engine/src/document/debug_text.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace vimo::engine {
namespace {

template <class F>
std::string special_float(F value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

template <class F>
std::string display_float_impl(F value) {
  if (!std::isfinite(value)) return special_float(value);
  // Fixed notation of the largest doubles and the smallest subnormals needs < 800 chars.
  char buffer[800];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

template <class F>
std::string debug_float_impl(F value) {
  if (!std::isfinite(value)) return special_float(value);
  F magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude >= F(1e16) || magnitude < F(1e-4))) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, end);
    // "1e+16" -> "1e16", "1.5e-05" -> "1.5e-5".
    std::size_t e = text.find('e');
    if (e == std::string::npos) return text;
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "e" + (negative ? "-" : "") + exponent;
  }
  std::string text = display_float_impl(value);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quote(*text) + ")" : "None";
}

std::string display_float(double value) { return display_float_impl(value); }
std::string display_float(float value) { return display_float_impl(value); }
std::string debug_float(double value) { return debug_float_impl(value); }
std::string debug_float(float value) { return debug_float_impl(value); }

}  // namespace vimo::engine
