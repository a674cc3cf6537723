// The JSON forms of values that error records carry to the interface.
//
// Error records themselves are written externally tagged through the JSON binding
// (lib/json/binding.h): {"Variant": {fields…}}, {"Variant": value} or "Variant". Their
// fields use these forms: a nested error as its chain text, a path as a string. Pure
// functions; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "lib/common/error_ref.h"
#include "lib/json/value.h"

namespace vimo::common {

// A nested error: a JSON string holding its single-line chain text.
json::Value error_as_text(ErrorRef error);

// A path as a JSON string. A path that is not valid UTF-8 cannot be shown to the
// interface: the error record as a whole then fails to serialise with this text.
inline constexpr std::string_view kInvalidUtf8PathText = "path contains invalid UTF-8 characters";
std::expected<json::Value, std::string> path_as_json(const std::filesystem::path& path);

}  // namespace vimo::common
