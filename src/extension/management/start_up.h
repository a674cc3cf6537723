// Bringing the extensions up at start-up: the installed extensions loaded and published,
// the built-in manifests brought up to date, and the enabled built-in extensions started
// (a disabled one registers no query source, so searches never ask it).
//
// How each built-in starts is its own area's business; the caller passes the starters.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "src/extension/management/installed.h"
#include "src/runtime/runtime.h"

namespace vimo::extension::management {

// Where the installed extensions live once loaded. Set once; any thread.
class InstalledExtensionsSlot {
 public:
  // Stops the program when already set.
  void set(std::shared_ptr<InstalledExtensions> extensions);
  // None before the start-up has loaded them.
  std::shared_ptr<InstalledExtensions> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<InstalledExtensions> extensions_;
};

struct BuiltInStarters {
  std::function<runtime::Task<std::expected<void, std::string>>()> applications;
  std::function<void()> calculator;
  std::function<void()> file_search;
};

struct ExtensionStartServices {
  runtime::Runtime& runtime;
  InstalledExtensionsSlot& installed;
  std::filesystem::path third_party_folder;
  std::filesystem::path built_in_folder;
  BuiltInStarters starters;
};

// Runs once per process. A failure text ends it (the caller logs it and goes on); the
// steps done before stay done. Resumes on the caller's executor; file work runs on the
// blocking pool.
runtime::Task<std::expected<void, std::string>> init_extensions(ExtensionStartServices services);

// init_extensions over the folders in the program's data folder.
runtime::Task<std::expected<void, std::string>> init_extensions(runtime::Runtime& runtime,
                                                                InstalledExtensionsSlot& installed,
                                                                BuiltInStarters starters);

}  // namespace vimo::extension::management
