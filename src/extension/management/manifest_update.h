// Changing one value in an extension's plugin.json: <base>/[<developer>/]<extension_id>/
// plugin.json is read (with the checks of manifest_file.h), the change is applied to the
// main manifest or to the sub-extension the bundle id names, and the file is replaced
// atomically in the writer's form (two-space indent, known keys in order, unknown keys
// after them). A failure before the write leaves the file as it was.
//
// Blocking; any thread. Writes of one extension are serialised by the caller (the write
// lock of the installed extensions; the built-ins are written one command at a time).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "src/common/extension/extension.h"

namespace vimo::extension::management {

// Alters one manifest, or refuses with an error text (then nothing is written).
using ManifestChange = std::function<std::expected<void, std::string>(Extension&)>;

// Errors: "the [plugin.json] file for extension [<bundle text>] is missing or broken" (also
// for a developer or id that is no plain folder name, so a bundle id never leads out of
// `base`), the reader's message, "modify() should be invoked against a parent extension"
// (the file's id differs), "extension [<bundle text>] not found in <manifest debug text>", the
// change's refusal, the writer's error.
std::expected<void, std::string> modify_extension_json(const std::filesystem::path& base,
                                                       const ExtensionBundleId& id,
                                                       const ManifestChange& change);

}  // namespace vimo::extension::management
