// The manifests of the five extensions that ship inside the program (Applications,
// Calculator, AI Overview, Quick AI Access, File Search). Each owns the folder named by its
// id in the built-in extensions folder, holding its plugin.json: the stored file keeps the
// user's choices (enabled, and for all but groups the alias and hotkey); every other field
// follows the embedded template at each initialisation.
//
// Blocking file work; any thread. Every rewrite holds the manifest write lock
// (manifest_file.h), so it cannot undo a concurrent change of the same file.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/common/extension/extension.h"

namespace vimo::extension::management {

struct BuiltInTemplate {
  std::string_view id;
  std::string_view text;  // the plugin.json a missing file is created with, byte for byte
};

// The five templates, in the order of initialisation and of the resulting list.
std::span<const BuiltInTemplate> built_in_templates();

// <data folder>/built_in_extensions.
std::expected<std::filesystem::path, std::string> built_in_extensions_folder();

// Brings <folder>/<id>/plugin.json into its current form and returns it: a missing file is
// written from `template_text`; a stored manifest gives its choices to the template, which
// is written back; a stored file that cannot be used (not UTF-8, too large, not a manifest)
// is replaced by the template with a warning. Fails only on a file-system error, with its
// text; every write replaces the file atomically.
std::expected<Extension, std::string> init_built_in_extension(const std::filesystem::path& folder,
                                                              std::string_view id,
                                                              std::string_view template_text);

// init_built_in_extension for every template in order; stops at the first failure.
std::expected<std::vector<Extension>, std::string> init_built_in_extensions(
    const std::filesystem::path& folder);

// What init_built_in_extensions would return, read without creating or writing anything:
// the templates with the choices of the stored manifests that can be used.
std::vector<Extension> read_built_in_extensions(const std::filesystem::path& folder);

// The stored manifest of the built-in extension `id` (its part before the first "."), read
// back without writing anything.
std::expected<Extension, std::string> load_built_in_extension(const std::filesystem::path& folder,
                                                              std::string_view id);

}  // namespace vimo::extension::management
