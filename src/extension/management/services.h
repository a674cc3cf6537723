// What extension management works with: the installed extensions (published by the
// start-up), their hotkeys, the extension folders, the query-source registry, the
// key-value stores and hotkeys of the built-in applications source, and how the built-in
// sources start. One set per program, built when the commands are registered; copies
// share it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "src/ports/file_grants.h"
#include "src/extension/built_in/applications/app_settings.h"
#include "src/extension/management/extension_hotkeys.h"
#include "src/extension/management/installed.h"
#include "src/runtime/runtime.h"
#include "src/search/registry.h"
#include "src/settings/kv_store.h"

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

// How the built-in sources start; each is the area's own business. An absent one does
// nothing (a shell or test without that source).
struct BuiltInStarters {
  // The applications' stores and index, prepared at every start, enabled or not.
  std::function<runtime::Task<std::expected<void, std::string>>()> prepare_applications;
  // Each registers its source anew, replacing one registered under the same id.
  std::function<void()> applications;
  std::function<void()> calculator;
  std::function<void()> file_search;
  // Adds the file search folders to the desktop indexer's scope. Blocking.
  std::function<std::expected<void, std::string>()> file_search_scope;

  // Runs file_search_scope on the blocking pool without waiting for it; a failure is
  // logged.
  void set_crawl_scope_later(runtime::Runtime& runtime) const;
};

struct ExtensionServices {
  runtime::Runtime& runtime;
  search::SearchSourceRegistry& registry;
  settings::KvStores& stores;
  std::shared_ptr<InstalledExtensionsSlot> installed;
  std::shared_ptr<const ExtensionHotkeys> hotkeys;
  std::filesystem::path third_party_folder;  // <data folder>/third_party_extensions
  std::filesystem::path built_in_folder;     // <data folder>/built_in_extensions
  BuiltInStarters built_ins;
  // The application hotkeys (none: not registered) and what a pressed one does.
  applications::AppHotkeyService* app_hotkeys = nullptr;
  std::function<void(std::string)> open_app;
  // Carries out an extension's open action.
  OpenAction open;
  // Keeps the global-shortcut service behind `hotkeys` and `app_hotkeys` alive.
  std::shared_ptr<shortcut::GlobalShortcuts> shortcuts;
  // The icon files the pages may load; an extension's icon file is granted when it is
  // handed out (listed or found). None: nothing is granted.
  FileGrants* file_grants = nullptr;
};

// Grants the icon files (absolute paths) of an extension and of its sub-extensions.
void grant_icon_files(FileGrants* grants, const Extension& extension);

// The installed extensions, or the error text of a command that comes before the start-up
// has loaded them.
std::expected<std::shared_ptr<InstalledExtensions>, std::string> installed_extensions(
    const ExtensionServices& services);

}  // namespace vimo::extension::management
