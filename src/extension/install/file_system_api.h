// The API that view extensions reach through the interface: the list of calls by category
// (`apis`) and its one file-system call, `read_dir`.
//
// A view extension may list a folder only when its manifest grants reading it: the
// folder's real path (links resolved) must be, or lie inside, the real path of one of the
// `permission.fs` entries that has "read" access. A view sub-extension is judged by its own
// permission when it declares one, else by its main extension's. Entry paths are absolute,
// or start with "~/" for the user's home folder; others grant nothing.
//
// Blocking (read_dir lists a folder); any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/json/value.h"
#include "src/common/extension/extension.h"
#include "src/common/extension/on_opened.h"

namespace vimo::extension::install {

// {"fs": ["read_dir"]}
json::Object extension_apis();

// The permission that governs what `bundle` may read, from the installed main extensions;
// an error text when no installed extension has that bundle id.
std::expected<std::optional<ExtensionPermission>, std::string> permission_of(
    const std::vector<Extension>& installed, const ExtensionBundleId& bundle);

// Whether `permission` lets its holder read the folder `path`.
bool may_read(const std::optional<ExtensionPermission>& permission,
              const std::filesystem::path& path);

// The bundle id of the installed view (a main extension or a view sub-extension) whose
// on-opened action is `view`, when there is one.
std::optional<ExtensionBundleId> view_bundle_of(const std::vector<Extension>& installed,
                                                const ExtensionOnOpened& view);

// The full paths of the entries of `path` (`path` joined with each entry's name; not
// recursive, not sorted, invalid UTF-8 replaced by U+FFFD), or the system's error text.
std::expected<std::vector<std::string>, std::string> read_dir(const std::filesystem::path& path);

}  // namespace vimo::extension::install
