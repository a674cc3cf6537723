#include "src/setup/backend_setup.h"

#include "src/autostart/autostart.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::setup");

namespace vimo::setup {
namespace {

// Releases the guard when the set-up ends, also by an exception; only a set-up that ran
// to its end counts as done.
struct Hold {
  SetupGuard& guard;
  bool completed = false;
  ~Hold() { guard.release(completed); }
};

}  // namespace

runtime::Task<std::expected<void, std::string>> backend_setup(StartupServices services,
                                                              std::string app_lang) {
  if (services.guard.done()) co_return std::expected<void, std::string>{};
  // Checked before anything changes, so a bad language leaves the set-up to a later call.
  std::expected<Lang, std::string> lang = parse_lang(app_lang);
  if (!lang) co_return std::unexpected(std::move(lang.error()));
  if (!co_await services.guard.acquire()) co_return std::expected<void, std::string>{};
  Hold hold{services.guard};

  // No process-wide application handle is recorded: every step, and every command, is
  // handed the services it uses instead.

  services.app_lang.set(*lang);
  LOG_TRACE("interface language set to [{}]", app_lang);

  // The query-source registry already exists: CoreServices builds it before any command
  // runs, so the shell and every command share the same one from the start.

  // The global hotkey: read the stored shortcut and register it, on the main thread,
  // without waiting for it.
  if (services.enable_shortcut) services.enable_shortcut();

  // The servers and their tokens, their query sources, then the heartbeat; a failure is
  // logged and the set-up goes on.
  if (services.load_servers) co_await services.load_servers();

  // The engine thread, which owns the applications index.
  if (services.start_engine_runtime) services.start_engine_runtime();

  // The extensions (for now the built-in applications source). Extension management
  // joins here when it is built.
  if (services.init_extensions) {
    runtime::Task<std::expected<void, std::string>> init = services.init_extensions();
    std::expected<void, std::string> initialized = co_await std::move(init);
    if (!initialized) {
      LOG_ERROR("failed to initialize extension-related stuff, error [{}]", initialized.error());
    }
  }

  // A repair that fails leaves launch at login as it is and the record untouched; it is
  // no reason to refuse the rest of the program, and the next start tries again.
  autostart::Result<void> repaired =
      autostart::ensure_autostart_state_consistent(services.autostart);
  if (!repaired) {
    LOG_ERROR("failed to make the autostart state consistent, error [{}]",
              repaired.error().to_string());
  }

  hold.completed = true;
  co_return std::expected<void, std::string>{};
}

}  // namespace vimo::setup
