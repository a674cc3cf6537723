// CoreServices: the services of the core that every shell shares (the runtime, the query
// sources, the key-value stores, and the hooks later subsystems fill in), owned together
// and built once at start-up. Each area is handed only the services it uses, through its
// own narrow struct, when its commands are registered (`command_table`). Construct and
// destroy on the start-up thread; the services themselves are safe to use from any
// thread.
#pragma once

#include <atomic>

#include "src/autostart/autostart.h"
#include "src/common/http/shared_client.h"
#include "src/dispatch/command_table.h"
#include "src/extension/built_in/applications/engine_runtime.h"
#include "src/open/view_server.h"
#include "src/os/opener/gio_opener.h"
#include "src/ports/event_sink.h"
#include "src/ports/window_host.h"
#include "src/runtime/main_thread.h"
#include "src/runtime/runtime.h"
#include "src/search/registry.h"
#include "src/os/secret/secret_service_store.h"
#include "src/search/server_failures.h"
#include "src/server/servers.h"
#include "src/settings/file_kv_store.h"
#include "src/setup/app_lang.h"
#include "src/setup/setup_guard.h"
#include "src/update/updater.h"

namespace vimo {

class FileGrants;
class ShellOperations;
namespace selection_monitor {
class SelectionWatcher;
}
namespace shortcut {
class HotkeyRegistry;
class MainWindow;
}  // namespace shortcut

// What a shell brings: its main thread, events, windows and the launch at login of its
// own program. Each outlives the command table built with it.
struct ShellPorts {
  runtime::MainThread& main_thread;
  EventSink& events;
  WindowHost& windows;
  autostart::Autostart& autostart;
  // The opener of hits and pages; none: the system's (GIO). A shell without a desktop
  // passes one that opens nothing on the machine.
  os::Opener* opener = nullptr;
  // The hotkey registry, the main window the global shortcut toggles and the pages'
  // shell operations (each main thread only); a shell without them answers their
  // commands with "this command is not available yet".
  shortcut::HotkeyRegistry* hotkeys = nullptr;
  shortcut::MainWindow* main_window = nullptr;
  ShellOperations* operations = nullptr;
  // The local files pages may load through the shell (icons); none when the shell
  // serves no files.
  FileGrants* file_grants = nullptr;
  // The watcher of text selected in other programs, which the selection switch turns on
  // and off; none when the shell watches no selection.
  selection_monitor::SelectionWatcher* selection_watcher = nullptr;
};

// The `X-APP-LANG` value of the language `lang` holds when a request is made ("en_US" until
// the page has set one). `lang` must outlive the function.
server::LangHeader lang_header_of(const setup::AppLang& lang);

class CoreServices {
 public:
  // Stores live in the program's data folder; the built-in sources are registered.
  CoreServices();
  // Stops the runtime first: its tasks may still use the other services.
  ~CoreServices();

  // Every command of the program, each area registered with its services. Stops the
  // program when the table and the list of command names disagree.
  dispatch::CommandTable command_table(const ShellPorts& shell);

  runtime::Runtime runtime;
  std::atomic<bool> selection_enabled{false};
  search::SearchSourceRegistry search_sources;
  settings::FileKvStores stores;
  // The one HTTP client of the program, rebuilt when the certificate setting changes.
  http::SharedHttpClient http_client{stores};
  // Access tokens live in the Secret Service, never in a file.
  os::SecretServiceStore credentials;
  // The server registry: servers and tokens, requests by server id, connectors and data
  // sources, sign-out and offline marking.
  server::Servers servers{stores,         credentials, http_client, lang_header_of(app_lang),
                          search_sources, runtime};
  setup::AppLang app_lang;
  setup::SetupGuard setup;
  // Opening hits: the system's opener and the one view-extension page server.
  os::GioOpener opener;
  open::ViewPageServer view_server;
  // The engine thread, which owns the applications index; the set-up starts it.
  extension::applications::EngineRuntime engine_runtime;
};

// Registers every area's commands into `table` with the given services (start-up and
// tests that build their own services).
struct CommandServices {
  ShellPorts shell;
  runtime::Runtime& runtime;
  std::atomic<bool>& selection_enabled;
  search::SearchSourceRegistry& search_sources;
  settings::KvStores& stores;
  settings::HttpClientHook& http_client;
  server::Servers& servers;
  setup::AppLang& app_lang;
  setup::SetupGuard& setup;
  os::Opener& opener;
  open::ViewPageServer& view_server;
  extension::applications::EngineRuntime& engine_runtime;
  // The updater's client and built-in settings; without a client its commands answer
  // "this command is not available yet".
  http::HttpClient* transport = nullptr;
  update::UpdaterSettings updater_settings{};
};
void register_all_commands(dispatch::CommandTable& table, const CommandServices& services);

}  // namespace vimo
