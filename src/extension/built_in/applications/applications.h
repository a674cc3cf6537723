// The applications source's life: its services, the start-up that prepares its stores,
// builds or opens its index and registers it with the federated search, and the
// (re-)indexing that `reindex_applications` asks for.
//
// Index builds run on the runtime's blocking pool, one at a time; the finished index is
// handed to the engine thread, which owns it from then on and answers every search. A
// search therefore never waits for a build: until the new index is handed over it is
// answered from the old one (or with no hits before the first index exists).
//
// Coroutines resume on the caller's executor; a cancelled wait leaves a started build to
// finish and take effect.
#pragma once

#include <any>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "src/extension/built_in/applications/app_settings.h"
#include "src/extension/built_in/applications/engine_runtime.h"
#include "src/ports/file_grants.h"
#include "src/runtime/runtime.h"
#include "src/search/registry.h"
#include "src/settings/kv_store.h"
#include "src/setup/app_lang.h"

namespace vimo::extension::applications {

// The services the applications source uses; each outlives the source.
struct ApplicationServices {
  runtime::Runtime& runtime;
  settings::KvStores& stores;
  setup::AppLang& app_lang;
  EngineRuntime& engine;
  // The global-shortcut service for application hotkeys; none in a shell without hotkeys.
  AppHotkeyService* hotkeys = nullptr;
  // Launches an application by its path (a hotkey's action); logs when absent.
  std::function<std::expected<void, std::string>(const std::string&)> open_app;
  // Where the icon files handed to the pages are granted; none when the shell serves no
  // files (the pages then show the default icon).
  FileGrants* file_grants = nullptr;
};

// The name of the engine thread's state slot that holds the applications index.
inline constexpr std::string_view kApplicationJob = "application";

// <the program's data folder>/local_application_index.
std::expected<std::filesystem::path, std::string> application_index_folder();

// Opens the stored index (`rebuild` false) or builds a new one (when there is none, when
// it cannot be opened, or when `rebuild`), hands it to the engine thread and removes the
// generations nothing uses. Blocking; builds are serialised process-wide. On failure the
// engine thread keeps the index it had.
std::expected<void, std::string> index_applications_blocking(EngineRuntime& engine,
                                                             settings::KvStores& stores,
                                                             bool rebuild);

// index_applications_blocking on the blocking pool.
runtime::Task<std::expected<void, std::string>> index_applications(ApplicationServices services,
                                                                   bool rebuild);

// The part of the start-up that runs whether or not the source is switched on: writes the
// stores' missing defaults (a failure is returned) and opens or builds the index (a
// failure is logged and searches find nothing).
runtime::Task<std::expected<void, std::string>> prepare_applications(
    ApplicationServices services);

// Registers the source "Applications" with `registry`, replacing one registered.
void register_applications_source(const ApplicationServices& services,
                                  search::SearchSourceRegistry& registry);

// The start-up of the applications source: writes the stores' missing defaults (a
// failure is returned), opens or builds the index (a failure is logged and searches find
// nothing), registers the source "Applications" with `registry` and the application
// hotkeys (a failure is logged).
runtime::Task<std::expected<void, std::string>> init_applications(
    ApplicationServices services, search::SearchSourceRegistry& registry);

}  // namespace vimo::extension::applications
