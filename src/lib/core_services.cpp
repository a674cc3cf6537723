#include "src/lib/core_services.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "lib/common/panic.h"
#include "src/autostart/autostart_commands.h"
#include "src/extension/built_in/calculator/calculator_source.h"
#include "src/extension/built_in/file_search/file_search_commands.h"
#include "src/extension/commands/extension_commands.h"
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
  // Until the extension set-up registers the built-in sources, the calculator is
  // registered here so the search box answers calculations.
  search_sources.register_source(
      std::make_shared<extension::calculator::CalculatorSource>(runtime));
  extension::file_search::start_file_search(search_sources, {runtime, stores},
                                            os::open_desktop_file_index());
}

CoreServices::~CoreServices() { runtime.shutdown(); }

dispatch::CommandTable CoreServices::command_table(const ShellPorts& shell) {
  dispatch::CommandTable table;
  register_all_commands(table, CommandServices{shell, runtime, selection_enabled, search_sources,
                                               stores, http_client, servers, app_lang, setup,
                                               shell.opener != nullptr ? *shell.opener : opener,
                                               view_server});
  if (std::optional<std::string> wrong = table.validate()) panic(*wrong);
  return table;
}

server::LangHeader lang_header_of(const setup::AppLang& lang) {
  return [&lang] {
    return std::string(setup::lang_header_value(lang.get_app_lang().value_or(setup::Lang::en)));
  };
}

namespace {

std::optional<shortcut::ShortcutServices> shortcut_services(const CommandServices& s) {
  if (s.shell.hotkeys == nullptr || s.shell.main_window == nullptr) return std::nullopt;
  return shortcut::ShortcutServices{s.shell.main_thread, s.stores, *s.shell.hotkeys,
                                    *s.shell.main_window};
}

std::optional<shell::ShellCommandServices> shell_services(const ShellPorts& shell) {
  if (shell.operations == nullptr) return std::nullopt;
  return shell::ShellCommandServices{shell.main_thread, *shell.operations};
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
  setup::register_setup_commands(table,
                                 {s.app_lang, s.setup, s.shell.autostart, enable_shortcut});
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
  open::register_open_commands(
      table, {s.runtime, s.shell.main_thread, s.shell.windows, s.shell.events, s.opener,
              s.view_server, os::hit_policy(os::user_folders())});
  register_pending_commands(table);
}

}  // namespace vimo
