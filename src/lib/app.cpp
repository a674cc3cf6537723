#include "src/lib/app.h"

#include <pthread.h>

#include <optional>

#include "src/lib/app_config.h"
#include "src/lib/panic_hook.h"
#include "src/util/logging/log.h"
#include "lib/common/panic.h"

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
void register_services(const AppConfig&) {
  log::init_logging();  // 2
}

}  // namespace

int run() {
  AppConfig config = build_config_on_large_stack();
  register_services(config);
  LOG_INFO("starting [{}] version [{}]", config.product_name, config.version);
  LOG_WARN("this build has no desktop shell yet; nothing more to run");
  return 0;
}

int app_main() {
  set_panic_hook(&panic_hook);
  install_terminate_handler();
  return run();
}

}  // namespace vimo
