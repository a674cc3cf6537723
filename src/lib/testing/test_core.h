// TestCore: the core's services for tests, held in memory (key-value stores, window
// host, credentials; the server registry over a real HTTP client), with every command
// registered against them and a shell's event sink and launch at login chosen by the test.
// Build one per test.
#pragma once

#include <atomic>

#include "src/autostart/autostart.h"
#include "src/dispatch/dispatcher.h"
#include "src/lib/core_services.h"
#include "src/runtime/main_thread.h"
#include "src/runtime/runtime.h"
#include "src/search/registry.h"
#include "src/search/server_failures.h"
#include "src/settings/memory_kv_store.h"
#include "src/settings/search_settings.h"
#include "src/setup/app_lang.h"
#include "src/setup/setup_guard.h"
#include "src/open/view_server.h"
#include "src/os/opener/recording_opener.h"
#include "src/ports/recording_window_host.h"

namespace vimo::testing {

struct TestCore {
  runtime::Runtime runtime{2, 1};
  runtime::LoopMainThread main_thread;
  search::SearchSourceRegistry search_sources;
  settings::MemoryKvStores stores;
  os::MemoryCredentialStore credentials;
  http::SharedHttpClient transport{stores};
  server::Servers servers{stores, credentials, transport, lang_header_of(app_lang), search_sources,
                          runtime};
  RecordingWindowHost windows;
  std::atomic<bool> selection_enabled{false};
  setup::AppLang app_lang;
  setup::SetupGuard setup;
  os::RecordingOpener opener;
  open::ViewPageServer view_server;
  extension::applications::EngineRuntime engine_runtime;

  // A dispatcher with every command; `http_client` defaults to none.
  dispatch::Dispatcher dispatcher(EventSink& events, autostart::Autostart& autostart,
                                  settings::HttpClientHook* http_client = nullptr) {
    return dispatcher(ShellPorts{main_thread, events, windows, autostart}, http_client);
  }

  // The same over a shell's ports (hotkeys, main window, shell operations), whose main
  // thread should be this core's `main_thread`. The opener is always `opener`.
  dispatch::Dispatcher dispatcher(const ShellPorts& shell,
                                  settings::HttpClientHook* http_client = nullptr) {
    dispatch::CommandTable table;
    CommandServices services{shell, runtime,
                             selection_enabled, search_sources, stores,
                             http_client != nullptr ? *http_client : no_http_client, servers,
                             app_lang, setup, opener, view_server,
                             engine_runtime};
    // The updater with no endpoint configured: its checks never leave the machine.
    services.transport = &transport;
    register_all_commands(table, services);
    return dispatch::Dispatcher(runtime, std::move(table));
  }

  settings::NoHttpClient no_http_client;
};

}  // namespace vimo::testing
