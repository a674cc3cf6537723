/*
 * Assembles the core's services and wires them into one command table.
 * `CoreServices::command_table` bundles references to its members and the shell's ports into a
 * `CommandServices`, and `register_all_commands` derives from it the narrow struct each area
 * needs, with helpers for the larger ones. Extension and server start-up is only stored here, as
 * callbacks that the set-up commands receive. What has to stay common between areas, such as the
 * installed list, the hotkeys and the issued open actions, is held through shared pointers.
 * Optional shell ports are checked here, so an area gets an empty value in place of a missing
 * port.
 */
#include "src/lib/core_services.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "lib/common/panic.h"
#include "src/assistant/chat/chat_commands.h"
#include "src/assistant/sessions/session_commands.h"
#include "src/assistant/assistants/assistants.h"
#include "src/assistant/attachments/attachments.h"
#include "src/assistant/speech/speech.h"
#include "src/autostart/autostart_commands.h"
#include "src/extension/built_in/applications/application_commands.h"
#include "src/extension/built_in/applications/applications.h"
#include "src/extension/built_in/calculator/calculator_source.h"
#include "src/extension/built_in/file_search/config.h"
#include "src/extension/built_in/file_search/file_search_commands.h"
#include "src/extension/built_in/file_search/file_search_source.h"
#include "src/extension/commands/extension_commands.h"
#include "src/extension/install/install_commands.h"
#include "src/extension/install/file_system_api.h"
#include "src/extension/model/arguments.h"
#include "src/extension/install/installer.h"
#include "src/extension/management/built_in_manifests.h"
#include "src/extension/management/installed.h"
#include "src/extension/management/start_up.h"
#include "src/lib/app_config.h"
#include "src/lib/lib_commands.h"
#include "src/open/open_commands.h"
#include "src/os/opener/uri_policy.h"
#include "src/search/search_commands.h"
#include "src/selection_monitor/selection_commands.h"
#include "src/server/server_commands.h"
#include "src/setup/setup_commands.h"
#include "src/shell_commands/shell_commands.h"
#include "src/shortcut/global_shortcuts.h"
#include "src/shortcut/shortcut_commands.h"
#include "src/update/update_commands.h"
#include "src/runtime/offload.h"
#include "src/common/http/identity.h"
#include "src/util/version/version.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::built_in::application::with_feature");

namespace vimo {

// `hardware_concurrency` may report 0 when the count is unknown, so the first runtime argument has
// a floor of two: 0 or 1 gives 2, while 8 stays 8. A data folder that cannot be determined becomes
// an empty path and does not stop construction. Members initialize in declaration order, so
// `runtime` and `stores` exist before `http_client` and `servers`, which are built on them.
CoreServices::CoreServices()
    : runtime(std::max(2u, std::thread::hardware_concurrency()), 4),
      stores(settings::default_store_folder().value_or(std::filesystem::path())) {
  // Runs once the members exist but before `command_table` can register a command that saves, so
  // the clean-up does not meet a save made by one of those commands.
  settings::remove_interrupted_saves(
      {stores.folder(), autostart::app_config_dir().value_or(std::filesystem::path())});
}

// Members are destroyed in reverse order of declaration, so `runtime`, declared first, would
// otherwise go last, after the services its tasks refer to. The explicit shutdown has to stay
// ahead of that.
CoreServices::~CoreServices() { runtime.shutdown(); }

// The `CommandServices` built here is a local and is gone when the table is returned. Closures
// made during registration must therefore bind the objects its references name, as in `&stores =
// s.stores`, and never capture `s` itself. The table in turn must not be used after this
// `CoreServices` is destroyed.
dispatch::CommandTable CoreServices::command_table(const ShellPorts& shell) {
  dispatch::CommandTable table;
  CommandServices services{shell,     runtime, selection_enabled, search_sources,
                           stores,    http_client, servers,       app_lang,
                           setup,     shell.opener != nullptr ? *shell.opener : opener,
                           view_server, engine_runtime};
  // With a transport set, `register_updater` registers the working update commands and not the
  // pending ones.
  services.transport = &http_client;
  services.updater_settings = build_app_config().updater;
  register_all_commands(table, services);
  // Must follow the registration of all areas, because it checks the finished table. A mismatch
  // ends the program here, before a command can run.
  if (std::optional<std::string> wrong = table.validate()) panic(*wrong);
  return table;
}

// Only a reference is captured and the language is read on each call. That lets `CoreServices`
// build this for `servers` although `app_lang` is declared later and not yet constructed; the
// function must not be called before it is.
server::LangHeader lang_header_of(const setup::AppLang& lang) {
  return [&lang] {
    return std::string(setup::lang_header_value(lang.get_app_lang().value_or(setup::Lang::en)));
  };
}

namespace {

// The global-shortcut service of extension and application hotkeys, when the shell has
// hotkeys.
std::shared_ptr<shortcut::GlobalShortcuts> global_shortcuts(const CommandServices& s) {
  if (s.shell.hotkeys == nullptr) return nullptr;
  return std::make_shared<shortcut::RegistryGlobalShortcuts>(s.shell.main_thread,
                                                             *s.shell.hotkeys);
}

// `hotkeys` is borrowed and may be null. The shared pointer stored in `ExtensionServices` is what
// owns the object, so the result must not outlive the last copy of those services.
extension::applications::ApplicationServices application_services(
    const CommandServices& s, shortcut::GlobalShortcuts* hotkeys) {
  return extension::applications::ApplicationServices{
      s.runtime,
      s.stores,
      s.app_lang,
      s.engine_runtime,
      hotkeys,
      [&opener = s.opener](const std::string& path) { return opener.launch_desktop_entry(path); },
      s.shell.file_grants};
}

// The extensions' services: the installed list (filled by the set-up), their hotkeys, the
// extension folders and how each built-in source starts.
extension::management::ExtensionServices extension_services(
    const CommandServices& s, const extension::applications::ApplicationServices& applications,
    std::shared_ptr<shortcut::GlobalShortcuts> shortcuts, const open::OpenServices& open) {
  namespace management = extension::management;
  // Takes a copy of `open` as it is now, so a field set on the caller's `open` afterwards would
  // not reach this action.
  management::OpenAction open_action = [open](common::OnOpened action) {
    return open::open_on_opened(open, std::move(action), std::nullopt);
  };
  auto file_index = os::open_desktop_file_index();
  // Nothing starts here; the lambdas are kept for later calls. The initializer is positional, so
  // their order must match the fields of `BuiltInStarters`. They capture long-lived services by
  // reference and the small service structs by value, because the parameters of this function are
  // gone by then.
  management::BuiltInStarters starters{
      [applications] { return extension::applications::prepare_applications(applications); },
      [applications, &registry = s.search_sources] {
        extension::applications::register_applications_source(applications, registry);
      },
      [&runtime = s.runtime, &registry = s.search_sources] {
        registry.register_source(
            std::make_shared<extension::calculator::CalculatorSource>(runtime));
      },
      [&runtime = s.runtime, &stores = s.stores, &registry = s.search_sources, file_index,
       grants = s.shell.file_grants] {
        registry.register_source(std::make_shared<extension::file_search::FileSearchSource>(
            runtime, stores, file_index, grants));
      },
      [&stores = s.stores]() -> std::expected<void, std::string> {
        // A configuration that cannot be loaded ends this starter with its error, and the crawl
        // scope is left untouched.
        auto config = extension::file_search::load_file_search_config(stores);
        if (!config) return std::unexpected(config.error());
        return extension::file_search::add_search_paths_to_crawl_scope(*config);
      }};
  auto open_app = applications.open_app;
  // This struct is copied into many closures. The installed-list slot and the extension hotkeys
  // are shared pointers, so a list filled in through one copy is seen by the others. Braced
  // initializers are evaluated left to right, so both `shortcuts.get()` calls run before
  // `shortcuts` is moved from; placing the move earlier would make the later ones yield null.
  return management::ExtensionServices{
      s.runtime,
      s.search_sources,
      s.stores,
      std::make_shared<management::InstalledExtensionsSlot>(),
      std::make_shared<management::ExtensionHotkeys>(s.runtime, shortcuts.get(), open_action),
      management::third_party_extensions_folder().value_or(std::filesystem::path()),
      extension::management::built_in_extensions_folder().value_or(std::filesystem::path()),
      std::move(starters),
      shortcuts.get(),
      [open_app](std::string path) {
        // An empty `open_app` is turned into an error and not called. The callback returns
        // nothing, so the warning below is the only trace of a failure.
        auto opened = open_app ? open_app(path)
                               : std::expected<void, std::string>(
                                     std::unexpected(std::string("no opener is available")));
        if (!opened) LOG_WARN("failed to open app due to [{}]", opened.error());
      },
      open_action,
      std::move(shortcuts),
      s.shell.file_grants};
}

// Deletes what interrupted installations left, then brings the extensions up.
runtime::Task<std::expected<void, std::string>> start_extensions(
    extension::management::ExtensionServices extensions) {
  // The services are taken by value so that the coroutine owns them across its suspensions. The
  // clean-up is awaited before the bring-up begins, and `extensions` is moved only after that,
  // since the clean-up is given its runtime and folder.
  auto clean = extension::install::remove_interrupted_installations(extensions.runtime,
                                                                    extensions.third_party_folder);
  co_await std::move(clean);
  auto init = extension::management::init_extensions(std::move(extensions));
  co_return co_await std::move(init);
}

// The store, installation and the view extensions' API, over the installed list.
void register_install_commands(dispatch::CommandTable& table, const CommandServices& s,
                               const extension::management::ExtensionServices& extensions) {
  namespace install = extension::install;
  // The installer gets a function and not a list, so it looks up the installed extensions when it
  // asks, including those that the set-up fills in after registration.
  auto installer = std::make_shared<install::Installer>(install::InstallServices{
      s.runtime, s.servers.http,
      [extensions] { return extension::management::installed_extensions(extensions); },
      extensions.hotkeys, extensions.third_party_folder});
  install::register_install_commands(table, {s.runtime, s.servers.http, std::move(installer)});
}

// The set-up starts the engine thread, then the extensions: the installed ones, and the
// built-in sources that are switched on.
void add_extension_start_up(setup::StartupServices& startup, const CommandServices& s,
                            const extension::management::ExtensionServices& extensions) {
  startup.start_engine_runtime = [&engine = s.engine_runtime] { engine.start(); };
  // `start_extensions` takes its argument by value, so each call works on a fresh copy and the
  // captured services are still whole for another call.
  startup.init_extensions = [extensions] { return start_extensions(extensions); };
}

std::optional<shortcut::ShortcutServices> shortcut_services(const CommandServices& s) {
  // Both ports are needed, as the struct holds references to them. A shell with hotkeys but no
  // main window still gets extension hotkeys from `global_shortcuts`, but no toggle shortcut.
  if (s.shell.hotkeys == nullptr || s.shell.main_window == nullptr) return std::nullopt;
  return shortcut::ShortcutServices{s.shell.main_thread, s.stores, *s.shell.hotkeys,
                                    *s.shell.main_window};
}

std::optional<shell::ShellCommandServices> shell_services(const CommandServices& s) {
  const ShellPorts& shell = s.shell;
  if (shell.operations == nullptr) return std::nullopt;
  return shell::ShellCommandServices{shell.main_thread, *shell.operations, shell.events,
                                     s.runtime, shell.file_grants};
}

// The reference parameters are not copied into the coroutine, so both objects must outlive the
// task.
runtime::Task<std::expected<void, std::string>> restart_on_main(runtime::MainThread& main_thread,
                                                      ShellOperations& operations) {
  auto done = co_await runtime::run_on_main_thread(
      main_thread, [&operations] { return operations.process_restart(); });
  // There are two layers of result: `done` tells whether the main thread ran the call at all, and
  // `*done` is the outcome of the restart itself.
  if (!done) co_return std::unexpected(std::string("the program is shutting down"));
  co_return *done;
}

void register_updater(dispatch::CommandTable& table, const CommandServices& s) {
  // Without a client the names are still added, with the same argument keys, so the table stays
  // complete.
  if (s.transport == nullptr) {
    table.add_pending("check_update", {dispatch::arg<std::optional<bool>>("snapshot")});
    table.add_pending("download_and_install_update",
                      {dispatch::arg<std::string>("version"), dispatch::arg<std::string>("clientId")});
    table.add_pending("relaunch_app", {});
    return;
  }
  // Uses the architecture that the program's identity headers carry, and falls back to `x86_64`
  // when that header is absent.
  std::string arch(http::find_header(http::identity_headers(), "X-OS-ARCH").value_or("x86_64"));
  auto updater = std::make_shared<update::Updater>(update::UpdateServices{
      .runtime = s.runtime,
      .http = *s.transport,
      .events = s.shell.events,
      .settings = [&stores = s.stores, built_in = s.updater_settings] {
        // Evaluated on each call, so the stored settings are read afresh; the built-in ones are a
        // copy taken at registration.
        return update::stored_settings(stores, built_in);
      },
      .executable = update::own_executable(),
      .current_version = std::string(util::kAppVersionText),
      .arch = std::move(arch)});
  // Stays empty when the shell has no operations; the update commands are registered either way.
  std::function<runtime::Task<std::expected<void, std::string>>()> relaunch;
  if (s.shell.operations != nullptr) {
    relaunch = [&main_thread = s.shell.main_thread, &operations = *s.shell.operations] {
      return restart_on_main(main_thread, operations);
    };
  }
  update::register_update_commands(table, {std::move(updater), s.shell.events, std::move(relaunch)});
}

}  // namespace

// The order of the first half matters. `open` must have its `view_bundle_id` before
// `extension_services` copies it, yet that function needs the installed list, which comes from the
// services being built. The shared `installed_list` holder breaks the circle: it is captured empty
// and filled in once `extensions` exists.
void register_all_commands(dispatch::CommandTable& table, const CommandServices& s) {
  std::optional<shortcut::ShortcutServices> shortcut = shortcut_services(s);
  std::function<void()> enable_shortcut;
  if (shortcut) {
    enable_shortcut = [shortcut = *shortcut] {
      // The registry and the main window may be used on the main thread only, so the work is
      // posted there. The posted closure carries its own copy of the services, since it can run
      // after this function has returned.
      shortcut.main_thread.post([shortcut] { shortcut::enable_shortcut(shortcut); });
    };
  }
  std::shared_ptr<shortcut::GlobalShortcuts> shortcuts = global_shortcuts(s);
  extension::applications::ApplicationServices applications =
      application_services(s, shortcuts.get());
  // The installed list, once the extensions' services exist: an opened view is named by its
  // bundle id, which its page's file-system calls carry back.
  auto installed_list = std::make_shared<std::function<std::vector<extension::Extension>()>>();
  open::OpenServices open{s.runtime, s.shell.main_thread, s.shell.windows, s.shell.events,
                          s.opener, s.view_server, os::hit_policy(os::user_folders())};
  open.view_bundle_id = [installed_list](const extension::ExtensionOnOpened& view) {
    // Calling an empty `std::function` would throw, so a view opened before the holder is filled
    // gets a null id, as does a view that no installed bundle matches.
    if (!*installed_list) return json::Value(nullptr);
    std::optional<extension::ExtensionBundleId> bundle =
        extension::install::view_bundle_of((*installed_list)(), view);
    return bundle ? extension::bundle_id_to_value(*bundle) : json::Value(nullptr);
  };
  const extension::management::ExtensionServices extensions =
      extension_services(s, applications, shortcuts, open);
  *installed_list = [extensions] {
    auto installed = extension::management::installed_extensions(extensions);
    // Without an installed list the result is an empty vector, so the bundle lookup finds nothing
    // and the view's id becomes null.
    return installed ? (*installed)->snapshot() : std::vector<extension::Extension>();
  };
  // The three empty hooks at the end are filled in by the next two statements, which must come
  // before `register_setup_commands` is given the struct.
  setup::StartupServices startup{s.app_lang, s.setup, s.shell.autostart, enable_shortcut, {},
                                 {}, {}};
  add_extension_start_up(startup, s, extensions);
  startup.load_servers = [&servers = s.servers] { return server::start_servers(servers); };
  setup::register_setup_commands(table, startup);
  autostart::register_autostart_commands(table, s.shell.autostart);
  register_lib_commands(table, {s.shell.main_thread, s.shell.windows, s.shell.file_grants});
  selection_monitor::register_selection_commands(
      table, {s.selection_enabled, s.shell.events, s.stores, s.shell.selection_watcher});
  // The open actions of the hits sent to the page: the only ones `open` carries out.
  auto issued_actions = std::make_shared<common::IssuedActions>();
  // Search receives a copy of the `issued_actions` pointer, and the open commands further down
  // take the original by move. Registering them the other way round would hand search a null
  // pointer.
  search::register_search_commands(table, {{s.search_sources, s.servers.sign_out, s.stores},
                                           s.runtime, s.http_client, issued_actions});
  extension::register_extension_commands(table, extensions);
  register_install_commands(table, s, extensions);
  // Called even when `shortcut` is empty, so that the area itself decides how its commands answer
  // without the ports; the shell commands below work the same way.
  shortcut::register_shortcut_commands(table, shortcut);
  shell::register_shell_commands(table, shell_services(s));
  server::register_server_commands(table, s.servers);
  assistant::register_assistant_commands(table, {s.servers.http, s.search_sources});
  assistant::register_attachment_commands(table, {s.runtime, s.servers.http});
  assistant::register_speech_commands(table, {s.servers.http, s.shell.events});
  extension::file_search::register_file_search_commands(table, {s.runtime, s.stores});
  extension::applications::register_application_commands(table, applications);
  open::register_open_commands(table, open, std::move(issued_actions));
  assistant::register_chat_commands(table, {s.servers.http, s.shell.events});
  assistant::register_session_commands(table, s.servers.http);
  register_updater(table, s);
  // The last registration before `command_table` validates the table, so what is added here is
  // covered by that check too.
  register_pending_commands(table);
}

}  // namespace vimo
