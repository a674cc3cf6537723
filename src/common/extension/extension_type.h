// The two small enumerations of the extension model: `ExtensionType`, the kind of an
// extension (the manifest key `type`), and `Platform`, an operating system an extension
// supports (the manifest key `platforms`).
//
// Each member has a JSON name (the only name readers accept and writers produce) and a
// display text for people; the installed-extensions search also matches a query's
// data-source filter against the display text. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace vimo::extension {

enum class ExtensionType : std::uint8_t {
  kGroup,
  kExtension,
  kCommand,
  kApplication,
  kScript,
  kQuicklink,
  kSetting,
  kCalculator,
  kAiExtension,
  kView,
  kUnknown,
};

enum class Platform : std::uint8_t { kMacos, kLinux, kWindows };

// A set of platforms; each member at most once. Its iteration order is the members' order,
// which nothing may rely on.
using Platforms = std::set<Platform>;

// "group", "extension", ..., "ai_extension", "view", "unknown".
std::string_view json_name(ExtensionType type);
// "Group", "Extension", ..., "AI Extension", "View", "Unknown".
std::string_view display_text(ExtensionType type);

// "macos", "linux", "windows".
std::string_view json_name(Platform platform);
// "macOS", "Linux", "windows" (lower case, as the JSON name).
std::string_view display_text(Platform platform);

// The type whose JSON name is exactly `text` (no trimming, case-sensitive); nullopt for any
// other text. Used where a type is read from a plain text rather than from JSON, such as the
// reduced record kept for an extension that needs a newer program.
std::optional<ExtensionType> deserialize_extension_type(std::string_view text);

}  // namespace vimo::extension
