/*
 * Turns the text of a number into a 64-bit integer or a float, or into none when the text is
 * malformed. Each parser strips at most one sign, checks the remaining characters itself and only
 * then lets std::from_chars convert them, so blanks, hex forms and trailing characters are
 * refused. Integers out of range give none, whereas floats out of range become infinity or zero.
 */
#include "lib/engine/src/index/mutable/bkd_tree/number_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace vimo::engine {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is lowered, so `b` must be given in lower case.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// Splits an optional leading sign off `text`.
std::string_view strip_sign(std::string_view text, bool allow_minus, bool& negative) {
  negative = false;
  // A minus that is not allowed stays in the text and then fails the digit check, so "-5" is no
  // unsigned number.
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  return text;
}

bool all_digits(std::string_view s) {
  // Refuses the empty text and a lone sign.
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Checks the decimal form (after the sign). Returns the decimal exponent of the first
// non-zero digit relative to the point, used to tell overflow from underflow when the
// value is out of range; none when the text is not a decimal number.
std::optional<long long> check_decimal(std::string_view s) {
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  long long first_nonzero = std::numeric_limits<long long>::min();  // position, 10^pos
  while (i < s.size() && is_digit(s[i])) {
    ++i;
    ++int_digits;
  }
  for (std::size_t k = 0; k < int_digits; ++k) {
    if (s[k] != '0') {
      // For "0120" the first non-zero digit is at k = 1 of 4, giving 2, as in 10^2.
      first_nonzero = static_cast<long long>(int_digits - k) - 1;
      break;
    }
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) {
      if (first_nonzero == std::numeric_limits<long long>::min() && s[i] != '0') {
        // For "0.005" two digits precede the 5, giving -3.
        first_nonzero = -static_cast<long long>(i - start) - 1;
      }
      ++i;
      ++frac_digits;
    }
  }
  // One digit on either side is enough: "5." and ".5" pass, "." does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    std::string_view exp = strip_sign(s.substr(i), true, neg);
    if (!all_digits(exp)) return std::nullopt;
    // Saturate: only the sign of the total matters once it is huge.
    for (char c : exp) {
      // Stops growing below 10^10, so neither this nor the final sum can overflow.
      if (exponent < 1'000'000'000LL) exponent = exponent * 10 + (c - '0');
    }
    if (neg) exponent = -exponent;
    i = s.size();
  }
  if (i != s.size()) return std::nullopt;
  if (first_nonzero == std::numeric_limits<long long>::min()) return 0;  // the value is zero
  return first_nonzero + exponent;
}

template <class F>
std::optional<F> parse_float_literal(std::string_view text) {
  bool negative = false;
  std::string_view body = strip_sign(text, true, negative);
  const F sign = negative ? F(-1) : F(1);
  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
    return sign * std::numeric_limits<F>::infinity();
  }
  if (equals_ignore_case(body, "nan")) {
    return std::copysign(std::numeric_limits<F>::quiet_NaN(), sign);
  }
  // Also stops a second sign: from_chars itself would accept the "-5" left over from "--5".
  const std::optional<long long> magnitude = check_decimal(body);
  if (!magnitude) return std::nullopt;
  F value{};
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow alike and leaves `value` unset, so the exponent
    // decides: "1e400" gives infinity, "1e-400" zero.
    value = *magnitude > 0 ? std::numeric_limits<F>::infinity() : F(0);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  bool negative = false;
  std::string_view digits = strip_sign(text, false, negative);
  if (!all_digits(digits)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  std::string_view digits = strip_sign(text, true, negative);
  if (!all_digits(digits)) return std::nullopt;
  // Parsed unsigned because 2^63, the magnitude of the lowest value, does not fit std::int64_t.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;
  if (negative) {
    if (magnitude > kMaxMagnitude) return std::nullopt;
    // The lowest value is returned directly, since it cannot be formed by negating a positive
    // std::int64_t.
    return magnitude == kMaxMagnitude ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude >= kMaxMagnitude) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Checks the form only: integers too long for 64 bits pass as well.
bool is_integer_text(std::string_view text) {
  bool negative = false;
  return all_digits(strip_sign(text, true, negative));
}

std::optional<double> parse_float64_literal(std::string_view text) {
  return parse_float_literal<double>(text);
}

// Parses straight to float; a detour through double would round twice and could end on a
// neighbouring value.
std::optional<float> parse_float32_literal(std::string_view text) {
  return parse_float_literal<float>(text);
}

}  // namespace vimo::engine
