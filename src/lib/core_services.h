// CoreServices: the services of the core that every shell shares (the runtime, the query
// sources, the key-value stores, and the hooks later subsystems fill in), owned together
// and built once at start-up. `context` hands them down with the shell's own main thread
// and event sink. Construct and destroy on the start-up thread; the services themselves
// are safe to use from any thread.
#pragma once

#include <atomic>

#include "src/autostart/autostart.h"
#include "src/common/http/shared_client.h"
#include "src/lib/app_context.h"
#include "src/lib/runtime/runtime.h"
#include "src/search/registry.h"
#include "src/search/server_failures.h"
#include "src/settings/file_kv_store.h"
#include "src/settings/search_settings.h"
#include "src/setup/app_lang.h"
#include "src/setup/setup_guard.h"

namespace vimo {

class CoreServices {
 public:
  // Stores live in the program's data folder; the built-in sources are registered.
  CoreServices();
  // Stops the runtime first: its tasks may still use the other services.
  ~CoreServices();

  // The shell brings what belongs to it: its main thread, events, windows and the launch
  // at login of its own program.
  AppContext context(runtime::MainThread& main_thread, EventSink& events, WindowHost& windows,
                     autostart::Autostart& autostart) {
    return AppContext{runtime, main_thread, events,  windows,  selection_enabled, search_sources,
                      stores,  http_client, servers, app_lang, autostart,         setup};
  }

  runtime::Runtime runtime;
  std::atomic<bool> selection_enabled{false};
  search::SearchSourceRegistry search_sources;
  settings::FileKvStores stores;
  // The one HTTP client of the program, rebuilt when the certificate setting changes.
  http::SharedHttpClient http_client{stores};
  // No server registry exists yet.
  search::NoServers servers;
  setup::AppLang app_lang;
  setup::SetupGuard setup;
};

}  // namespace vimo
