// Text helpers shared by the engine's display and debug forms.
//
// Debug forms follow one structure notation throughout the engine: a name, then fields in
// curly brackets (`Name { a: 1, b: 2 }`) or values in round brackets (`Name(1)`), texts
// quoted with backslash escapes, optional values as None or Some(..). Pure functions; any
// thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vimo::engine {

// A text in double quotes with debug escapes (see json::debug_quoted).
std::string debug_quote(std::string_view text);

// None, or Some("text").
std::string debug_optional_text(const std::optional<std::string>& text);

// Shortest decimal that reads back as the same number, never with an exponent;
// NaN, inf and -inf for the special values. 1.0 shows as "1".
std::string display_float(double value);
std::string display_float(float value);

// The debug form of a float: like the display form, but an integral value keeps ".0" and
// very large (>= 1e16) or very small (< 1e-4) magnitudes use an exponent ("1e16", "1e-5").
std::string debug_float(double value);
std::string debug_float(float value);

}  // namespace vimo::engine
