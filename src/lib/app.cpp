#include "src/lib/app.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <cstdio>
#include <optional>
#include <thread>

#include "lib/common/panic.h"
#include "src/autostart/xdg_autostart.h"
#include "src/lib/app_config.h"
#include "src/lib/core_services.h"
#include "src/dispatch/dispatcher.h"
#include "src/lib/panic_hook.h"
#include "src/runtime/runtime.h"
#include "src/update/updater.h"
#include "src/selection_monitor/selection_monitor.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib");

namespace vimo {
namespace {

constexpr size_t kConfigThreadStack = 8 * 1024 * 1024;

// Builds the application description on a thread with an 8 MiB stack and waits for it.
AppConfig build_config_on_large_stack() {
  std::optional<AppConfig> config;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  auto body = [](void* out) -> void* {
    static_cast<std::optional<AppConfig>*>(out)->emplace(build_app_config());
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, &config);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*config);
}

// The desktop shell's services, registered one after the other in exactly this order:
//    1 clipboard                     10 extended file information
//    2 file logging                  11 operating-system permission queries
//    3 single instance               12 window and monitor screenshots
//    4 web requests made by the page 13 process (exit and restart)
//    5 shell (opening and spawning)  14 updater (util::custom_version_comparator)
//    6 launch at login               15 operating-system version query
//    7 deep links                    16 opener (URLs and files)
//    8 JSON key-value store files    17 interface state stores
//    9 dialogs                       18 browser-key suppression
// The global-shortcut service is added later, by the interface's first set-up command.
// Services the desktop shell provides are registered here as the shell gains them.
// Returns an exit code when this process is not the one to run.
std::optional<int> register_services(const AppConfig& config, int& argc, char**& argv,
                                     DesktopShell& shell) {
  log::init_logging();  // 2
  // Every later service needs the window system; without a display nothing can run.
  if (std::optional<std::string> failure = shell.open_display(argc, argv)) {
    LOG_ERROR("cannot start the desktop shell: {}", *failure);
    std::fprintf(stderr, "vimo: %s\n", failure->c_str());
    return 1;
  }
  return shell.claim_single_instance(argc, argv, config.identifier);  // 3
}

// The windows the rest of the program looks up by label; the description declares them.
void setup_app(const DesktopShell& shell) {
  for (std::string_view label : {"main", "settings", "check", "selection"}) {
    if (!shell.has_window(label)) panic(fmt::format("cannot find the {} window", label));
  }
}

}  // namespace

int run(int argc, char** argv, DesktopShell& shell) {
  AppConfig config = build_config_on_large_stack();
  if (std::optional<int> exit_code = register_services(config, argc, argv, shell)) {
    return *exit_code;
  }
  LOG_INFO("starting [{}] version [{}]", config.product_name, config.version);

  CoreServices core;
  autostart::XdgAutostart autostart;  // launches this very program at login
  // Text selected in other programs shows the toolbar, while the selection switch is on.
  std::optional<selection_monitor::SelectionMonitor> selection;
  if (shell.operations() != nullptr) {
    selection.emplace(shell.main_thread(), *shell.operations(), shell.events());
  }
  dispatch::Dispatcher dispatcher(
      core.runtime,
      core.command_table({shell.main_thread(), shell.events(), shell.windows(), autostart,
                          /*opener=*/nullptr, shell.hotkeys(), shell.main_window(),
                          shell.operations(), shell.file_grants(),
                          selection ? &selection->watcher() : nullptr}));
  shell.build(config, dispatcher);
  setup_app(shell);

  int exit_code = shell.run_event_loop();
  LOG_INFO("exiting with [{}]", exit_code);
  // Tasks may still hold the dispatcher and the services: stop them before either goes.
  core.runtime.shutdown();
  return exit_code;
}

int app_main(int argc, char** argv, DesktopShell& shell) {
  set_panic_hook(&panic_hook);
  install_terminate_handler();
  // Named now, before an update can replace the file; the restart starts it by this name.
  const std::filesystem::path& executable = update::own_executable();
  std::vector<std::string> arguments(argv, argv + argc);
  int exit_code = run(argc, argv, shell);
  if (!shell.restart_requested()) return exit_code;
  // Every service has stopped: the new program takes over the single-instance claim.
  std::vector<char*> args;
  for (std::string& a : arguments) args.push_back(a.data());
  args.push_back(nullptr);
  LOG_INFO("restarting [{}]", executable.string());
  execv(executable.c_str(), args.data());
  LOG_ERROR("cannot restart [{}]: {}", executable.string(), std::strerror(errno));
  return 1;
}

}  // namespace vimo
