// The JSON forms of values that error records carry to the interface.
//
// Error records themselves are written externally tagged through the JSON binding
// (lib/json/binding.h): {"Variant": {fields…}}, {"Variant": value} or "Variant". Their
// fields use these forms: a nested error as its chain text, a path as a string. Pure
// functions; any thread.
#pragma once

#include <filesystem>

#include "lib/common/error_ref.h"
#include "lib/json/value.h"

namespace vimo::common {

// A nested error: a JSON string holding its single-line chain text.
json::Value error_as_text(ErrorRef error);

// A path as a JSON string: its text when it is valid UTF-8; otherwise its quoted debug
// text (json::debug_quoted: bytes that are not UTF-8 as \x{hex}; quotes, backslashes and
// control characters escaped), so the record keeps its other fields whatever the path
// holds.
json::Value path_as_json(const std::filesystem::path& path);

}  // namespace vimo::common
