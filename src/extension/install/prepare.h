// Turning the plugin.json of a package or a local folder into the manifest that is
// installed: the checks both installers make before anything is written (minimum program
// version, the JSON shape, validation, platform) and the ids they give.
//
// A store package's manifest names its developer as an object and may leave sub-extension
// ids out: the developer becomes its id text and the missing ids are numbered from 0. A
// local folder's manifest is installed as developer "__local__" under the folder's name,
// and its commands, quicklinks and scripts are numbered from 1. Sub-extensions that do not
// run on this platform are dropped from both.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/json/value.h"
#include "src/common/extension/extension.h"
#include "src/extension/model/install_error.h"

namespace vimo::extension::install {

inline constexpr std::string_view kLocalDeveloper = "__local__";
inline constexpr Platform kCurrentPlatform = Platform::kLinux;

// Gives every object element of manifest[key] (when it is an array) that has no `id` the
// id `counter` in decimal, counting up. Other elements use no number.
void assign_sub_extension_ids(json::Object& manifest, std::string_view key,
                              std::uint64_t& counter);

// Drops from the commands, scripts, quicklinks and views of a group or extension the
// sub-extensions that do not support `platform` (a sub-extension without platforms has its
// main extension's; a main extension without them supports every platform).
void retain_platform_sub_extensions(Extension& extension, Platform platform);

// The manifest of a store package, from the text of its plugin.json.
std::expected<Extension, InstallExtensionError> prepare_store_manifest(std::string_view text);

// The manifest of a local folder named `folder_name`, from the text of its plugin.json.
std::expected<Extension, InstallExtensionError> prepare_local_manifest(std::string_view text,
                                                                       std::string_view folder_name);

}  // namespace vimo::extension::install
