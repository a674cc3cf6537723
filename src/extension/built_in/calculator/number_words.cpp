// The value text, the decimal digits behind every text, and the English number words.
#include "src/extension/built_in/calculator/number_words.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "src/extension/built_in/calculator/internal/decimal.h"

namespace vimo::extension::calculator {
namespace detail {

DecimalDigits decimal_digits(double v) {
  // The shortest round-trip digits come from the scientific form "d.ddde±x"; fixed form
  // would print the float's exact binary value for large numbers instead.
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(v),
                                 std::chars_format::scientific);
  std::string_view text(buffer.data(), end);
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const long exponent = std::strtol(std::string(text.substr(e + 1)).c_str(), nullptr, 10);

  DecimalDigits out;
  out.negative = std::signbit(v);
  // The decimal point stands after `point` digits of `digits`.
  const long point = exponent + 1;
  const long n = static_cast<long>(digits.size());
  if (point <= 0) {
    out.integer = "0";
    out.fraction = std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= n) {
    out.integer = digits + std::string(static_cast<std::size_t>(point - n), '0');
  } else {
    out.integer = digits.substr(0, static_cast<std::size_t>(point));
    out.fraction = digits.substr(static_cast<std::size_t>(point));
  }
  while (!out.fraction.empty() && out.fraction.back() == '0') out.fraction.pop_back();
  if (out.integer.find_first_not_of('0') == std::string::npos) out.integer = "0";
  return out;
}

}  // namespace detail

std::string value_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  detail::DecimalDigits d = detail::decimal_digits(v);
  std::string text = d.negative ? "-" : "";
  text += d.integer;
  if (!d.fraction.empty()) text += "." + d.fraction;
  return text;
}

namespace {

constexpr std::array<std::string_view, 20> kOnes = {
    "zero",     "one",     "two",     "three",     "four",     "five",    "six",
    "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 10> kTens = {
    "", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
// Index g names 1000^g; beyond decillion the names repeat with stacked decillions.
constexpr std::array<std::string_view, 11> kScales = {
    "",           "thousand",   "million",   "billion",  "trillion", "quadrillion", "quintillion",
    "sextillion", "septillion", "octillion", "nonillion"};

void append_word(std::string& out, std::string_view word) {
  if (!out.empty()) out += ' ';
  out += word;
}

// 1 <= n <= 999.
void append_hundreds(std::string& out, int n) {
  if (n >= 100) {
    append_word(out, kOnes[static_cast<std::size_t>(n / 100)]);
    append_word(out, "hundred");
    n %= 100;
  }
  if (n == 0) return;
  if (n < 20) {
    append_word(out, kOnes[static_cast<std::size_t>(n)]);
  } else {
    append_word(out, kTens[static_cast<std::size_t>(n / 10)]);
    if (n % 10 != 0) {
      out += '-';
      out += kOnes[static_cast<std::size_t>(n % 10)];
    }
  }
}

void append_scale(std::string& out, std::size_t group) {
  if (group % 11 != 0) append_word(out, kScales[group % 11]);
  for (std::size_t i = 0; i < group / 11; ++i) append_word(out, "decillion");
}

std::string english_integer(const std::string& digits) {
  if (digits == "0") return "zero";
  std::string out;
  const std::size_t groups = (digits.size() + 2) / 3;
  const std::size_t lead = digits.size() - (groups - 1) * 3;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t begin = g == 0 ? 0 : lead + (g - 1) * 3;
    const std::size_t length = g == 0 ? lead : 3;
    const int value = std::atoi(digits.substr(begin, length).c_str());
    if (value == 0) continue;
    append_hundreds(out, value);
    append_scale(out, groups - 1 - g);
  }
  return out;
}

}  // namespace

std::optional<std::string> english_number_words(double v) {
  if (std::isnan(v)) return std::nullopt;
  if (std::isinf(v)) return v < 0 ? "minus infinity" : "infinity";
  detail::DecimalDigits d = detail::decimal_digits(v);
  std::string out = v < 0 ? "minus " : "";
  out += english_integer(d.integer);
  if (!d.fraction.empty()) {
    out += " point";
    for (char c : d.fraction) append_word(out, kOnes[static_cast<std::size_t>(c - '0')]);
  }
  return out;
}

std::string capitalize_words(std::string_view text) {
  std::string out(text);
  bool at_start = true;
  for (char& c : out) {
    if (at_start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    at_start = c == ' ' || c == '-';
  }
  return out;
}

}  // namespace vimo::extension::calculator
