#include "src/lib/core_services.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "lib/common/panic.h"
#include "src/autostart/autostart_commands.h"
#include "src/extension/built_in/applications/application_commands.h"
#include "src/extension/built_in/applications/applications.h"
#include "src/extension/built_in/calculator/calculator_source.h"
#include "src/extension/built_in/file_search/file_search_commands.h"
#include "src/extension/commands/extension_commands.h"
#include "src/extension/management/start_up.h"
#include "src/lib/lib_commands.h"
#include "src/open/open_commands.h"
#include "src/os/opener/uri_policy.h"
#include "src/search/search_commands.h"
#include "src/selection_monitor/selection_commands.h"
#include "src/server/server_commands.h"
#include "src/setup/setup_commands.h"
#include "src/shell/commands/shell_commands.h"
#include "src/shortcut/shortcut_commands.h"

namespace vimo {

CoreServices::CoreServices()
    : runtime(std::max(2u, std::thread::hardware_concurrency()), 4),
      stores(settings::default_store_folder().value_or(std::filesystem::path())) {
  settings::remove_interrupted_saves(
      {stores.folder(), autostart::app_config_dir().value_or(std::filesystem::path())});
}

CoreServices::~CoreServices() { runtime.shutdown(); }

dispatch::CommandTable CoreServices::command_table(const ShellPorts& shell) {
  dispatch::CommandTable table;
  register_all_commands(table, CommandServices{shell, runtime, selection_enabled, search_sources,
                                               stores, http_client, servers, app_lang, setup,
                                               shell.opener != nullptr ? *shell.opener : opener,
                                               view_server, engine_runtime});
  if (std::optional<std::string> wrong = table.validate()) panic(*wrong);
  return table;
}

server::LangHeader lang_header_of(const setup::AppLang& lang) {
  return [&lang] {
    return std::string(setup::lang_header_value(lang.get_app_lang().value_or(setup::Lang::en)));
  };
}

namespace {

// The applications source's services: application hotkeys have no shortcut service yet.
extension::applications::ApplicationServices application_services(const CommandServices& s) {
  return extension::applications::ApplicationServices{
      s.runtime, s.stores, s.app_lang, s.engine_runtime, nullptr,
      [&opener = s.opener](const std::string& path) {
        return opener.launch_desktop_entry(path);
      }};
}

// The set-up starts the engine thread, then the extensions: the installed ones, and the
// built-in sources that are switched on.
void add_extension_start_up(setup::StartupServices& startup, const CommandServices& s,
                            const extension::applications::ApplicationServices& applications) {
  startup.start_engine_runtime = [&engine = s.engine_runtime] { engine.start(); };
  auto installed = std::make_shared<extension::management::InstalledExtensionsSlot>();
  extension::management::BuiltInStarters starters{
      [applications, &registry = s.search_sources] {
        return extension::applications::init_applications(applications, registry);
      },
      [&runtime = s.runtime, &registry = s.search_sources] {
        registry.register_source(
            std::make_shared<extension::calculator::CalculatorSource>(runtime));
      },
      [&runtime = s.runtime, &stores = s.stores, &registry = s.search_sources] {
        extension::file_search::start_file_search(registry, {runtime, stores},
                                                  os::open_desktop_file_index());
      }};
  startup.init_extensions = [installed, starters, &runtime = s.runtime] {
    return extension::management::init_extensions(runtime, *installed, starters);
  };
}

std::optional<shortcut::ShortcutServices> shortcut_services(const CommandServices& s) {
  if (s.shell.hotkeys == nullptr || s.shell.main_window == nullptr) return std::nullopt;
  return shortcut::ShortcutServices{s.shell.main_thread, s.stores, *s.shell.hotkeys,
                                    *s.shell.main_window};
}

std::optional<shell::ShellCommandServices> shell_services(const ShellPorts& shell) {
  if (shell.operations == nullptr) return std::nullopt;
  return shell::ShellCommandServices{shell.main_thread, *shell.operations, shell.events};
}

}  // namespace

void register_all_commands(dispatch::CommandTable& table, const CommandServices& s) {
  std::optional<shortcut::ShortcutServices> shortcut = shortcut_services(s);
  std::function<void()> enable_shortcut;
  if (shortcut) {
    enable_shortcut = [shortcut = *shortcut] {
      shortcut.main_thread.post([shortcut] { shortcut::enable_shortcut(shortcut); });
    };
  }
  extension::applications::ApplicationServices applications = application_services(s);
  setup::StartupServices startup{s.app_lang, s.setup, s.shell.autostart, enable_shortcut, {},
                                 {}, {}};
  add_extension_start_up(startup, s, applications);
  startup.load_servers = [&servers = s.servers] { return server::start_servers(servers); };
  setup::register_setup_commands(table, startup);
  autostart::register_autostart_commands(table, s.shell.autostart);
  register_lib_commands(table, {s.shell.main_thread, s.shell.windows, s.shell.file_grants});
  selection_monitor::register_selection_commands(table, {s.selection_enabled, s.shell.events});
  search::register_search_commands(
      table, {{s.search_sources, s.servers.sign_out, s.stores}, s.runtime, s.http_client});
  extension::register_extension_commands(table);
  shortcut::register_shortcut_commands(table, shortcut);
  shell::register_shell_commands(table, shell_services(s.shell));
  server::register_server_commands(table, s.servers);
  extension::file_search::register_file_search_commands(table, {s.runtime, s.stores});
  extension::applications::register_application_commands(table, applications);
  open::register_open_commands(
      table, {s.runtime, s.shell.main_thread, s.shell.windows, s.shell.events, s.opener,
              s.view_server, os::hit_policy(os::user_folders())});
  register_pending_commands(table);
}

}  // namespace vimo
