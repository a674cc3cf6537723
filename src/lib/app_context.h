// AppContext: the process-wide services of the core, built once at start-up and handed
// down to every command, in place of global state.
//
// The context does not own what it refers to; whoever builds it (the program's start-up,
// the loopback host, a test) owns the services and keeps them alive longer than the
// context. Everything referred to here is safe to use from any thread.
#pragma once

#include <atomic>
#include <string_view>

#include "lib/json/value.h"
#include "src/autostart/autostart.h"
#include "src/lib/runtime/main_thread.h"
#include "src/lib/runtime/runtime.h"
#include "src/lib/window_host.h"
#include "src/search/registry.h"
#include "src/search/server_failures.h"
#include "src/settings/kv_store.h"
#include "src/settings/search_settings.h"
#include "src/setup/app_lang.h"
#include "src/setup/setup_guard.h"

namespace vimo {

// Events to the interface: a name and a JSON payload. Events raised before the page
// listens are kept until it does. Any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, json::Value payload) = 0;
};

struct AppContext {
  runtime::Runtime& runtime;
  runtime::MainThread& main_thread;
  EventSink& events;
  // The shell's windows; use on the main thread only.
  WindowHost& windows;
  // Whether the interface's text-selection toolbar is switched on.
  std::atomic<bool>& selection_enabled;
  // The query sources the federated search asks.
  search::SearchSourceRegistry& search_sources;
  // The desktop shell's JSON key-value stores ("vimo_tauri_store" and others).
  settings::KvStores& stores;
  // Told when the self-signed-certificate setting changes (the shared HTTP client).
  settings::HttpClientHook& http_client;
  // Signs out or marks offline a server whose search failed (the server registry).
  search::ServerFailureHandler& servers;
  // The interface language; empty until the first `backend_setup`.
  setup::AppLang& app_lang;
  // The operating system's launch-at-login entry.
  autostart::Autostart& autostart;
  // Makes `backend_setup` run once.
  setup::SetupGuard& setup;
};

}  // namespace vimo
