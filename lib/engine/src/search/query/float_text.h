// Decimal texts to 32-bit floats, shared by the JSON query reader (f32 parameters such as
// boost) and the query-string parser (boost factors and fuzzy distances).
//
// The text is converted straight to the nearest 32-bit float (ties to even), never through
// a 64-bit float, so no value is rounded twice. Magnitudes beyond the largest finite float
// give an infinity with the text's sign, magnitudes below the smallest a zero with the sign.
// Pure; any thread may call it. Does not depend on the process locale.
#pragma once

#include <string_view>

namespace vimo::engine {

// REQUIRES: `text` is an optional sign, then digits with an optional fraction ("1", "1.",
// "1.5") or a fraction alone (".5"), then an optional exponent (e or E, optional sign,
// digits). JSON numbers are such texts.
float decimal_to_f32(std::string_view text);

}  // namespace vimo::engine
