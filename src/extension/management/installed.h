// The installed third-party extensions: loading them from
// <data folder>/third_party_extensions (a folder per developer, in it a folder per extension
// named by its id, holding plugin.json) and the list that holds them for the rest of the
// process.
//
// Loading never stops on one extension: a folder or manifest that is damaged, hostile
// (links out of the folder, asset paths that leave it, huge or non-UTF-8 files and names)
// or meant for another platform is skipped with a warning that names it and the reason.
// Only a folder that cannot be listed ends the loading with an error text.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/common/extension/extension.h"

namespace vimo::extension::management {

struct SkippedExtension {
  std::filesystem::path path;
  std::string reason;  // the warning logged for it
};

struct LoadedExtensions {
  // In the order the folders are listed; accepted manifests have their icons and pages
  // resolved, extensions that need a newer program are disabled stubs.
  std::vector<Extension> extensions;
  std::vector<SkippedExtension> skipped;
};

// <data folder>/third_party_extensions.
std::expected<std::filesystem::path, std::string> third_party_extensions_folder();

// Creates `folder` when missing and loads every extension in it. Blocking.
std::expected<LoadedExtensions, std::string> load_installed_extensions(
    const std::filesystem::path& folder);

// The list of installed main manifests shared by the installed-extensions source and the
// commands that read or change it, in load order (later installations append).
//
// The lock is a thread's lock, held across blocking work only: read and write run their
// function on the calling thread, so call them off the runtime's workers (run_blocking).
// A change holds the write lock from its lookup to its last step (file rewrite and hotkey
// registration included), so changes run one at a time and searches wait for them.
class InstalledExtensions {
 public:
  explicit InstalledExtensions(std::vector<Extension> list) : list_(std::move(list)) {}

  std::vector<Extension> snapshot() const {
    std::shared_lock lock(mutex_);
    return list_;
  }

  // f(const std::vector<Extension>&) under the read lock; returns what f returns.
  template <class F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(static_cast<const std::vector<Extension>&>(list_));
  }

  // f(std::vector<Extension>&) under the write lock; returns what f returns.
  template <class F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(list_);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::vector<Extension> list_;
};

// The main manifest with this developer and id (an absent developer matches only a manifest
// without one), and with `sub_extension_id` the sub-extension of that id in its commands,
// scripts, quicklinks and views (only a group or an extension has any); else null.
const Extension* find_extension(const std::vector<Extension>& list, const ExtensionBundleId& id);
Extension* find_extension(std::vector<Extension>& list, const ExtensionBundleId& id);

// The sub-extension `sub_id` of `main` (commands, scripts, quicklinks, views in that order;
// the main manifest's type is not looked at), or null.
const Extension* find_sub_extension(const Extension& main, std::string_view sub_id);
Extension* find_sub_extension(Extension& main, std::string_view sub_id);

// Whether an extension with this developer and id is in `list`.
bool is_extension_installed(const std::vector<Extension>& list, std::string_view developer,
                            std::string_view id);

}  // namespace vimo::extension::management
