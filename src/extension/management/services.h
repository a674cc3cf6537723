// What extension management works with: the installed extensions (published by the
// start-up), their hotkeys, the extension folders, the query-source registry, the
// key-value stores of the built-in applications source, and how the built-in sources
// start. One set per program, built when the commands are registered; copies share it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "src/extension/management/extension_hotkeys.h"
#include "src/extension/management/start_up.h"
#include "src/runtime/runtime.h"
#include "src/search/registry.h"
#include "src/settings/kv_store.h"

namespace vimo::extension::management {

struct ExtensionServices {
  runtime::Runtime& runtime;
  search::SearchSourceRegistry& registry;
  settings::KvStores& stores;
  std::shared_ptr<InstalledExtensionsSlot> installed;
  std::shared_ptr<const ExtensionHotkeys> hotkeys;
  std::filesystem::path third_party_folder;  // <data folder>/third_party_extensions
  std::filesystem::path built_in_folder;     // <data folder>/built_in_extensions
  BuiltInStarters built_ins;
  OpenAction open;
};

// The installed extensions, or the error text of a command that comes before the start-up
// has loaded them.
std::expected<std::shared_ptr<InstalledExtensions>, std::string> installed_extensions(
    const ExtensionServices& services);

}  // namespace vimo::extension::management
