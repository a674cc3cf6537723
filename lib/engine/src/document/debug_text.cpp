/*
 * Gives the engine one place for text forms by passing quoting and number formatting on to the
 * json library. Display and debug forms of floats differ just in the layout requested, and float
 * and double keep separate overloads so that each is formatted at its own precision.
 */
#include "lib/engine/src/document/debug_text.h"

#include "lib/json/format.h"

namespace vimo::engine {

std::string debug_quote(std::string_view text) { return json::debug_quoted(text); }

std::string debug_optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quote(*text) + ")" : "None";
}

std::string display_float(double value) { return json::format_f64(value, json::FloatLayout::kPlain); }
std::string display_float(float value) { return json::format_f32(value, json::FloatLayout::kPlain); }
std::string debug_float(double value) { return json::format_f64(value, json::FloatLayout::kDebug); }
std::string debug_float(float value) { return json::format_f32(value, json::FloatLayout::kDebug); }

}  // namespace vimo::engine
