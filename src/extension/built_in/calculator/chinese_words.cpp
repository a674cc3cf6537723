// Chinese number words with upper-case (financial) numerals.
#include <array>
#include <cmath>

#include "src/extension/built_in/calculator/internal/decimal.h"
#include "src/extension/built_in/calculator/number_words.h"

namespace vimo::extension::calculator {
namespace {

constexpr std::array<std::string_view, 10> kDigits = {"零", "壹", "贰", "叁", "肆",
                                                      "伍", "陆", "柒", "捌", "玖"};
// Places inside a group of four digits, from the group's highest digit down.
constexpr std::array<std::string_view, 4> kPlaces = {"仟", "佰", "拾", ""};
// Index g names 10^(4g).
constexpr std::array<std::string_view, 13> kGroupUnits = {"",   "万", "亿", "兆", "京", "垓", "秭",
                                                          "穰", "沟", "涧", "正", "载", "极"};
constexpr std::string_view kZero = "零";
constexpr double kLimit = 1e52;

// Rounds integer.fraction to hundredths, halves away from zero, carrying into the integer
// part. Returns the integer digits and the two fraction digits.
std::pair<std::string, std::string> round_to_hundredths(std::string integer, std::string fraction) {
  fraction.resize(std::max<std::size_t>(fraction.size(), 3), '0');
  const bool round_up = fraction[2] >= '5';
  std::string digits = integer + fraction.substr(0, 2);
  if (round_up) {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[i - 1];
    }
  }
  return {digits.substr(0, digits.size() - 2), digits.substr(digits.size() - 2)};
}

// Words of one group of four digits; zeros between non-zero digits become one 零, zeros at
// the group's end are left out.
void append_group(std::string& out, std::string_view group) {
  bool pending_zero = false;
  bool started = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const int d = group[i] - '0';
    if (d == 0) {
      pending_zero = started;
      continue;
    }
    if (pending_zero) out += kZero;
    pending_zero = false;
    started = true;
    out += kDigits[static_cast<std::size_t>(d)];
    out += kPlaces[i];
  }
}

// REQUIRES: `digits` without leading zeros, not "0", at most 52 digits.
std::string chinese_integer(const std::string& digits) {
  const std::size_t groups = (digits.size() + 3) / 4;
  const std::string padded = std::string(groups * 4 - digits.size(), '0') + digits;
  std::string out;
  bool zero_before = false;  // a skipped group of zeros lies between written ones
  for (std::size_t g = 0; g < groups; ++g) {
    std::string_view group = std::string_view(padded).substr(g * 4, 4);
    if (group == "0000") {
      zero_before = !out.empty();
      continue;
    }
    // A group after the first that lacks its thousands digit is read with a 零 before it.
    if (!out.empty() && (zero_before || group[0] == '0')) out += kZero;
    zero_before = false;
    append_group(out, group);
    out += kGroupUnits[groups - 1 - g];
  }
  return out;
}

}  // namespace

std::optional<std::string> chinese_number_words(double v) {
  if (!(v > -kLimit && v < kLimit)) return std::nullopt;  // NaN fails both tests
  detail::DecimalDigits d = detail::decimal_digits(v);
  auto [integer, hundredths] = round_to_hundredths(std::move(d.integer), std::move(d.fraction));
  if (integer.size() > 1 && integer[0] == '0') integer.erase(0, 1);
  if (integer.size() > 52) return std::nullopt;

  std::string words;
  if (integer != "0") words = chinese_integer(integer);
  if (hundredths[0] != '0') {
    words += kDigits[static_cast<std::size_t>(hundredths[0] - '0')];
    words += "角";
  }
  if (hundredths[1] != '0') {
    words += kDigits[static_cast<std::size_t>(hundredths[1] - '0')];
    words += "分";
  }
  if (words.empty()) return std::string(kZero);
  return d.negative ? "负" + words : words;
}

}  // namespace vimo::extension::calculator
