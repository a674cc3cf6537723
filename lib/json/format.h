// Shortest round-trip number texts and quoted debug texts, shared by the JSON writer, the
// JSON error messages and the engine's query text forms.
//
// Every layout uses the shortest decimal digit string that reads back to the same value
// (f32 values are shortened as f32, so 0.1f prints 0.1). They differ only in where the
// point and exponent go:
//
//   layout       2.0      0.5    1e20                     1.5e-5      -0.0   NaN   +inf
//   kJson        2.0      0.5    1e20                     0.000015    -0.0   NaN   inf
//   kPlain       2        0.5    100000000000000000000    0.000015    -0     NaN   inf
//   kDebug       2.0      0.5    1e20                     1.5e-5      -0.0   NaN   inf
//
// kJson is the layout of numbers the JSON writer produces and of "floating point `...`"
// in error texts: positional while the decimal exponent is small (f64: values from 1e-5 up
// to below 1e16; f32: from 1e-6 up to below 1e13), always with a fractional part;
// otherwise d[.ddd]e[-]x.
// kPlain never uses an exponent and drops the fraction of integral values.
// kDebug keeps one fractional digit on integral values and switches to d[.ddd]e[-]x when
// the magnitude is at least 1e16 or non-zero and below 1e-4.
//
// Pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vimo::json {

enum class FloatLayout { kJson, kPlain, kDebug };

std::string format_f64(double value, FloatLayout layout);
std::string format_f32(float value, FloatLayout layout);
// Appending forms, for writers that build one buffer.
void append_f64(std::string& out, double value, FloatLayout layout);
void append_f32(std::string& out, float value, FloatLayout layout);

// The text in double quotes with debug escapes: \" \\ \t \r \n \0, other control
// characters (U+0000..U+001F, U+007F..U+009F) as \u{hex}, everything else as it is.
// Invalid UTF-8 bytes are written as \x{hex}.
std::string debug_quoted(std::string_view text);
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace vimo::json
