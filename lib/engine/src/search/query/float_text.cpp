/*
 * Converts a decimal text to the nearest float with std::from_chars, taking the sign off first and
 * putting it back at the end. from_chars has one error code for both too large and too small, so
 * in that case the text is scanned again to choose between infinity and zero. A text that is no
 * number gives NaN.
 */
#include "lib/engine/src/search/query/float_text.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace vimo::engine {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether an out-of-range text is too large (rather than too small): the decimal exponent
// of its first significant digit decides.
bool overflows(std::string_view t) {
  std::size_t i = 0;
  std::int64_t magnitude = 0;
  bool significant = false;
  while (i < t.size() && is_digit(t[i])) {
    if (t[i] != '0') significant = true;
    if (significant) ++magnitude;
    ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) {
      if (!significant) {
        if (t[i] != '0')
          significant = true;
        else
          --magnitude;
      }
      ++i;
    }
  }
  std::int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    for (; i < t.size() && is_digit(t[i]); ++i) {
      // Growth stops at 1e9, so a very long exponent cannot overflow, yet its digits are still
      // consumed.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // "12.5e40" gives 2 + 40, too large; "0.001e-50" gives -2 - 50, too small.
  return significant && magnitude + exponent > 0;
}

}  // namespace

float decimal_to_f32(std::string_view text) {
  bool negative = false;
  // from_chars accepts no leading plus.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  float value = 0.0f;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    value = overflows(text) ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc()) {
    value = std::numeric_limits<float>::quiet_NaN();  // outside the REQUIRES
  }
  return negative ? -value : value;
}

}  // namespace vimo::engine
