// `backend_setup`: brings the core up once per process. The page's root view calls it
// with its language before it renders anything and waits for it; a reloaded page calls
// it again, and every later call returns at once without changing anything, not even the
// language (`update_app_lang` changes that).
//
// The steps run in order on the asynchronous runtime, under the services' SetupGuard.
// Resumes on the caller's executor; not cancellable part-way.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "src/autostart/autostart.h"
#include "src/runtime/runtime.h"
#include "src/setup/app_lang.h"
#include "src/setup/setup_guard.h"

namespace vimo::setup {

// What the set-up works with; the references outlive every call. Subsystems that join
// the set-up (hotkeys, servers, the engine thread, extensions) add theirs here.
struct StartupServices {
  AppLang& app_lang;
  SetupGuard& guard;
  autostart::Autostart& autostart;
  // Registers the global hotkey; posts to the main thread itself and does not wait.
  // Empty for a shell without hotkeys.
  std::function<void()> enable_shortcut;
  // Starts the engine thread and returns once it runs. Empty: no engine thread.
  std::function<void()> start_engine_runtime;
  // Loads the built-in extensions and registers their query sources (today the
  // applications source); a failure text is logged and the set-up goes on.
  std::function<runtime::Task<std::expected<void, std::string>>()> init_extensions;
  // Loads the stored servers (or the built-in one) and their tokens, registers the usable
  // ones as query sources and starts the heartbeat; logs its own failures. Empty: no
  // servers.
  std::function<runtime::Task<void>()> load_servers;
};

// Fails, changing nothing, only when the set-up has not run yet and `app_lang` is not
// "en" or "zh" ("Invalid language: …"); a later call with a valid language runs it.
runtime::Task<std::expected<void, std::string>> backend_setup(StartupServices services,
                                                              std::string app_lang);

}  // namespace vimo::setup
