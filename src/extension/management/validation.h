// Checking a manifest before it joins the installed extensions, and resolving its asset
// paths (icons, view pages) against the extension's folder.
//
// `validate_extension` enforces which fields each extension type may or must carry and how
// sub-extensions relate to their main extension; it reports the first broken rule. The
// path functions never let a manifest name a file outside its own folder: a relative path
// is resolved only when it has no ".." part and its real path (symbolic links followed)
// stays inside the folder's real path; `check_asset_paths` turns any other path into a
// reason to refuse the extension.
//
// Pure functions apart from the file-system queries; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "src/common/extension/extension.h"
#include "src/extension/model/install_error.h"

namespace vimo::extension::management {

// The display text of `error`, e.g. "invalid sub-extension 'x'an extensions of type
// 'Command' should have field 'action' set".
std::string invalid_extension_error_text(const InvalidExtensionError& error);

// The first rule `extension` (a main manifest) breaks, or success. Never changes it.
std::expected<void, InvalidExtensionError> validate_extension(const Extension& extension);

// The per-type field rules for one manifest; the error names the manifest's id as its
// sub-extension when `is_sub_extension` is set.
std::expected<void, InvalidExtensionError> check_type_fields(const Extension& extension,
                                                             bool is_sub_extension);

// Whether `id` can name a folder of its own: not empty, not "." or "..", no "/" or NUL.
bool is_plain_folder_name(std::string_view id);

// Why the icons and pages of `extension` (and its sub-extensions) cannot stay inside
// `folder`: an absolute file path, a path with a ".." part, or one whose existing target
// lies outside the folder through a symbolic link. Page URLs (http, https) and icon names
// that are not files are fine. nullopt when every path is fine.
std::optional<std::string> check_asset_paths(const std::filesystem::path& folder,
                                             const Extension& extension);

// Rewrites the `icon` of the extension and every sub-extension to the full path of
// `folder`/assets/<icon> when that file exists inside the folder; other icons stay as
// written. Stops at the first error of a file-system query, leaving the icons resolved so
// far rewritten.
std::expected<void, std::error_code> canonicalize_icon_paths(const std::filesystem::path& folder,
                                                             Extension& extension);

// Rewrites the `page` of a view extension, or of the view sub-extensions of a group or
// extension, to the full path of `folder`/<page> when that file exists inside the folder;
// URLs and other pages stay as written. Errors as canonicalize_icon_paths.
std::expected<void, std::error_code> canonicalize_page_paths(const std::filesystem::path& folder,
                                                             Extension& extension);

}  // namespace vimo::extension::management
