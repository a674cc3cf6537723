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
#include <vector>

#include "src/extension/model/extension.h"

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
// commands that read or change it. Any thread; readers copy what they need under the lock.
class InstalledExtensions {
 public:
  explicit InstalledExtensions(std::vector<Extension> list) : list_(std::move(list)) {}

  std::vector<Extension> snapshot() const {
    std::shared_lock lock(mutex_);
    return list_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::vector<Extension> list_;
};

}  // namespace vimo::extension::management
