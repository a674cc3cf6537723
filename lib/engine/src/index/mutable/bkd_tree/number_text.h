// The number grammars that document texts and query texts are read with.
//
//   unsigned decimal: an optional "+", then one or more ASCII digits, fitting 64 bits;
//   signed decimal:   an optional "+" or "-", then one or more digits, fitting i64;
//   float literal:    an optional sign, then digits with at most one decimal point and at
//                     least one digit ("5.", ".5", "5"), an optional exponent ("e"/"E",
//                     optional sign, digits); or "inf", "infinity" or "nan" in any case.
// Nothing else is accepted: no blanks, hexadecimal, digit separators or "nan(...)". Floats
// are the nearest value of the target width (ties to even, parsed straight to that width);
// magnitudes beyond the largest finite value give +-inf, below the smallest give +-0.
// Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vimo::engine {

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);
// Whether `text` has the form of an integer: an optional "+" or "-", then ASCII digits.
bool is_integer_text(std::string_view text);
std::optional<double> parse_float64_literal(std::string_view text);
std::optional<float> parse_float32_literal(std::string_view text);

}  // namespace vimo::engine
