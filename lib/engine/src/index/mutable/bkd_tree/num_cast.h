// num_cast: the guarded conversion of a number into a BKD key type.
//
// Every conversion into a key (document values, query values, range bounds, split values)
// ends here. The rules:
//   integer -> integer key: the same value when the key type holds it, else none;
//   integer -> f32/f64:     the nearest float (one rounding, ties to even);
//   float   -> integer key: truncated toward zero when the result lies in the key type's
//                           range; NaN and +-inf give none;
//   float   -> f32:         the nearest f32, beyond the f32 range +-inf, NaN stays NaN;
//   float   -> f64:         exact.
// No path has undefined behaviour: range checks happen before every narrowing cast.
// Pure functions; any thread may call them.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/engine/src/index/mutable/bkd_tree/bkd_key.h"

namespace vimo::engine {

template <class S>
concept BkdNumber = (std::integral<S> && !std::same_as<S, bool>) || std::same_as<S, float> ||
                    std::same_as<S, double>;

namespace detail {

// 2^bits as a double (exact).
constexpr double pow2(int bits) {
  double v = 1.0;
  for (int i = 0; i < bits; ++i) v *= 2.0;
  return v;
}

// Whether the integer key type T holds trunc(v) for a finite double v; the limits are
// powers of two, so both comparisons are exact.
template <std::integral T>
constexpr bool truncation_fits(double t) {
  constexpr int digits = std::numeric_limits<T>::digits;  // value bits, sign excluded
  constexpr double upper = pow2(digits);                  // first value past the maximum
  constexpr double lower = std::is_signed_v<T> ? -pow2(digits) : 0.0;
  return t >= lower && t < upper;
}

// Nearest f32 of a double with IEEE overflow to +-inf (a plain cast of an out-of-range
// double is undefined). Values from FLT_MAX + half an ulp upward round to infinity.
inline float nearest_float(double v) {
  constexpr double kOverflow =
      static_cast<double>(std::numeric_limits<float>::max()) + pow2(127 - 24);
  if (v >= kOverflow) return std::numeric_limits<float>::infinity();
  if (v <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);  // in range (or NaN): rounds to nearest
}

}  // namespace detail

template <BkdKey T, BkdNumber S>
constexpr std::optional<T> num_cast(S v) {
  if constexpr (std::integral<S> && std::integral<T>) {
    if (!std::in_range<T>(v)) return std::nullopt;
    return static_cast<T>(v);
  } else if constexpr (std::integral<S>) {
    return static_cast<T>(v);  // integer -> float: one rounding to nearest, never overflows
  } else if constexpr (std::integral<T>) {
    const double d = static_cast<double>(v);  // f32 -> f64 is exact
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    if (!detail::truncation_fits<T>(t)) return std::nullopt;
    return static_cast<T>(t);
  } else if constexpr (std::same_as<T, float>) {
    if constexpr (std::same_as<S, float>) {
      return v;
    } else {
      return detail::nearest_float(static_cast<double>(v));
    }
  } else {
    return static_cast<double>(v);
  }
}

}  // namespace vimo::engine
