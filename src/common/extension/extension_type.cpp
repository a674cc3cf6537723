/*
 * Maps extension types and platforms to their JSON and display names through constant tables
 * indexed by enumerator value, and finds a type again by scanning the same table.
 */
#include "src/common/extension/extension_type.h"

#include <array>
#include <cstddef>

namespace vimo::extension {
namespace {

struct TypeNames {
  std::string_view json;
  std::string_view display;
};

// Rows must follow the order of ExtensionType. A missing row would still compile and leave empty
// names at the end. The JSON names are repeated in json_forms.h and must match.
constexpr std::array<TypeNames, 11> kTypeNames = {{
    {"group", "Group"},
    {"extension", "Extension"},
    {"command", "Command"},
    {"application", "Application"},
    {"script", "Script"},
    {"quicklink", "Quicklink"},
    {"setting", "Setting"},
    {"calculator", "Calculator"},
    {"ai_extension", "AI Extension"},
    {"view", "View"},
    {"unknown", "Unknown"},
}};

// Same rule, in the order of Platform.
constexpr std::array<TypeNames, 3> kPlatformNames = {{
    {"macos", "macOS"},
    {"linux", "Linux"},
    {"windows", "windows"},
}};

}  // namespace

std::string_view json_name(ExtensionType type) {
  return kTypeNames[static_cast<std::size_t>(type)].json;
}

std::string_view display_text(ExtensionType type) {
  return kTypeNames[static_cast<std::size_t>(type)].display;
}

std::string_view json_name(Platform platform) {
  return kPlatformNames[static_cast<std::size_t>(platform)].json;
}

std::string_view display_text(Platform platform) {
  return kPlatformNames[static_cast<std::size_t>(platform)].display;
}

// The text "unknown" gives kUnknown; nullopt means that no row matched.
std::optional<ExtensionType> deserialize_extension_type(std::string_view text) {
  for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
    if (kTypeNames[i].json == text) return static_cast<ExtensionType>(i);
  }
  return std::nullopt;
}

}  // namespace vimo::extension
