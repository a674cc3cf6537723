// The commands the interface calls. Argument keys are listed in the order they are read.
// Commands whose work is not built yet answer that they are not available; their
// arguments are already read with their final types, so callers see the final errors.
#include "src/lib/dispatch/command_table.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/autostart/autostart.h"
#include "src/common/document/on_opened_json.h"
#include "src/extension/hits/hits.h"
#include "src/extension/model/json_forms.h"
#include "src/extension/model/manifest_io.h"
#include "src/extension/model/quicklink.h"
#include "src/lib/runtime/channel.h"
#include "src/search/fusion.h"
#include "src/settings/search_settings.h"
#include "src/setup/backend_setup.h"
#include "src/util/logging/log.h"
#include "src/util/path/path_absolute.h"

// The handlers shell_log and set_selection_enabled pass a target of their own to log::write
// instead of this one, so their lines can be filtered apart from the rest of this file.
VIMO_LOG_TARGET("vimo_lib");

namespace vimo::dispatch {
namespace {

using std::optional;
using std::string;
using Strings = std::vector<std::string>;
using TextMap = std::map<std::string, std::string>;
using extension::Extension;
using extension::ExtensionBundleId;
using extension::ExtensionType;
// Records whose own form is not declared yet are read as JSON objects.
using FileSystemConfigArg = json::Object;

HandlerResult app_log_dir(CommandContext&) { return json::Value(log::log_dir().string()); }

// The page's own log lines ("error", "warn", "info", "debug" or "trace").
HandlerResult shell_log(CommandContext&, string level, string message) {
  static constexpr std::string_view kInterfaceTarget = "vimo_lib::interface";
  // The level text is checked before anything else, so an unknown level is an error even when
  // logging is turned down. kOff is a valid filter but not a level a line can have, so it is
  // refused in the same way as text that does not parse.
  std::optional<log::LevelFilter> filter = log::parse_level_filter(level);
  if (!filter || *filter == log::LevelFilter::kOff) {
    return error_text(fmt::format("unknown log level '{}'", level));
  }
  // The cast relies on log::Level and log::LevelFilter giving the same number to the same level.
  // kOff, which has no level to match, was ruled out above. A change to the order of either enum
  // must be made in both, or lines would be logged at the wrong level without any error.
  auto record_level = static_cast<log::Level>(*filter);
  if (log::enabled(record_level, kInterfaceTarget)) {
    // The empty optional stands where set_selection_enabled passes __LINE__: the message comes
    // from the page, so no line of this source belongs to it.
    log::write(record_level, kInterfaceTarget, std::nullopt, message);
  }
  // The answer is null both when the line was written and when the filter dropped it, so the page
  // cannot tell the two apart.
  return json::Value(nullptr);
}

// Runs `operation` on the main thread, where windows live, and waits for it.
runtime::Task<void> with_windows(AppContext& app, std::function<void(WindowHost&)> operation) {
  // The one-shot is built on the executor this coroutine already runs on. Waiting for it suspends
  // the coroutine and does not block a thread.
  runtime::OneShot<bool> done(co_await runtime::asio::this_coro::executor);
  // The closure runs later and on another thread, so it owns the operation and its sender. The app
  // is held by reference and must outlive the posted work.
  app.main_thread.post([&app, operation = std::move(operation), sender = done.sender()] {
    operation(app.windows);
    // Sent after the operation has returned, so the waiting command replies when the window change
    // has been made and not just queued. The value true carries no meaning; its arrival is the
    // signal.
    sender.send(true);
  });
  co_await done.receive();
}

// The main window is placed as if it had its full height.
constexpr int32_t kMainWindowPlacementHeight = 590;

// This has to be a task and not an immediate command. An immediate handler runs on the main
// thread, which is also the thread that must run the work posted by with_windows, so it would be
// waiting for itself. The same holds for the other handlers here that go through with_windows.
runtime::Task<HandlerResult> show_settings(CommandContext& ctx) {
  LOG_DEBUG("settings menu item was clicked");
  co_await with_windows(ctx.app, [](WindowHost& w) { w.show("settings"); });
  co_return json::Value(nullptr);
}

runtime::Task<HandlerResult> show_check(CommandContext& ctx) {
  LOG_DEBUG("check menu item was clicked");
  co_await with_windows(ctx.app, [](WindowHost& w) { w.show("check"); });
  co_return json::Value(nullptr);
}

// Uses the same window label as show_check; the two must stay equal for this to hide the window
// that the other one shows.
runtime::Task<HandlerResult> hide_check(CommandContext& ctx) {
  LOG_DEBUG("check window was closed");
  co_await with_windows(ctx.app, [](WindowHost& w) { w.hide("check"); });
  co_return json::Value(nullptr);
}

runtime::Task<HandlerResult> change_window_height(CommandContext& ctx, uint32_t height) {
  // Brings the unsigned height into the range of int32_t before the cast. For example 3000000000
  // becomes 2147483647, where a bare cast would give -1294967296. Heights up to 2147483647 pass
  // unchanged, and so does 0.
  auto clamped = static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX));
  // The height is captured by value because the lambda runs on the main thread and not in this
  // coroutine.
  co_await with_windows(ctx.app, [clamped](WindowHost& w) {
    w.resize_height_and_center("main", clamped, kMainWindowPlacementHeight);
  });
  co_return json::Value(nullptr);
}

HandlerResult set_selection_enabled(CommandContext& ctx, bool enabled) {
  // The flag is stored before the event goes out, so a listener that answers the event by calling
  // get_selection_enabled reads the new value and not the old one.
  ctx.app.selection_enabled = enabled;
  static constexpr std::string_view kSelectionTarget = "vimo_lib::selection_monitor";
  // Asking first saves formatting the message when this target is filtered out at info level.
  if (log::enabled(log::Level::kInfo, kSelectionTarget)) {
    log::write(log::Level::kInfo, kSelectionTarget, __LINE__,
               fmt::format("selection monitoring toggled: enabled={}", enabled));
  }
  // The event is sent on every call, even when the flag already had this value, so listeners must
  // cope with repeats. Turning monitoring on sends {"enabled": true}.
  ctx.app.events.emit("selection-enabled", json::Object{{"enabled", enabled}});
  return json::Value(nullptr);
}

HandlerResult get_selection_enabled(CommandContext& ctx) {
  // load() takes a plain bool out of the shared flag, which set_selection_enabled may change
  // between two calls.
  return json::Value(ctx.app.selection_enabled.load());
}

HandlerResult path_absolute(CommandContext&, string path) {
  return json::Value(util::path_absolute(path));
}

HandlerResult extension_on_opened(CommandContext&, Extension extension) {
  std::optional<common::OnOpened> on_opened = extension::on_open(extension);
  // An extension with nothing to open is a normal case: the reply is ok with the value null, not
  // an error.
  return on_opened ? common::on_opened_to_value(*on_opened) : json::Value(nullptr);
}

HandlerResult is_extension_compatible(CommandContext&, Extension extension) {
  return json::Value(extension::is_compatible(extension));
}

// The link comes as its object form or as template text.
HandlerResult quicklink_link_arguments(CommandContext&, json::Value quicklink_link) {
  json::Result<extension::QuicklinkLink> link =
      extension::quicklink_link_from_argument(quicklink_link);
  if (!link) {
    // Repeats the wording the dispatcher uses for arguments of the wrong shape, so the page sees
    // one form of error wherever the check is made. The key and the command name are written out
    // here and must be changed together with the row in all_commands.
    return error_text(
        fmt::format("invalid args `quicklinkLink` for command `quicklink_link_arguments`: {}",
                    link.error().to_string()));
  }
  return json::Value(extension::quicklink_link_arguments(*link));
}

// Start-up, language, autostart.

runtime::Task<HandlerResult> backend_setup(CommandContext& ctx, string app_lang) {
  // The set-up may suspend, and the reply waits until it has ended. The page can therefore take an
  // ok reply as the sign that the set-up is done.
  auto done = co_await setup::backend_setup(ctx.app, std::move(app_lang));
  if (!done) co_return error_text(std::move(done.error()));
  co_return json::Value(nullptr);
}

// The page only sends "en" or "zh"; anything else is answered with the parse error and
// leaves the language as it was.
runtime::Task<HandlerResult> update_app_lang(CommandContext& ctx, string lang) {
  // Nothing is awaited here; the co_return statements alone make this a coroutine. That is what
  // gives it the task return type with which it is registered as an async command.
  auto set = ctx.app.app_lang.set_app_lang(lang);
  if (!set) co_return error_text(std::move(set.error()));
  co_return json::Value(nullptr);
}

runtime::Task<HandlerResult> change_autostart(CommandContext& ctx, bool open) {
  autostart::Result<void> changed = autostart::change_autostart(ctx.app.autostart, open);
  // The autostart error is a type of its own and must be turned into text, while the settings and
  // language errors in this file are already text and are just moved out.
  if (!changed) co_return error_text(changed.error().to_string());
  co_return json::Value(nullptr);
}

// Search and its settings.

runtime::Task<HandlerResult> query_vimo_fusion(CommandContext& ctx, uint64_t from, uint64_t size,
                                               TextMap query_strings, uint64_t query_timeout) {
  search::FusionServices services{ctx.app.search_sources, ctx.app.servers, ctx.app.stores};
  // The query takes over the text map here and is itself moved into the search call below, so
  // neither may be used after that.
  search::SearchQuery query{from, size, std::move(query_strings)};
  auto reply = co_await search::query_vimo_fusion(services, ctx.app.runtime.executor(),
                                                  std::move(query), query_timeout);
  // One error text replaces the whole reply when the fusion search fails; otherwise the result is
  // converted to JSON as it stands.
  if (!reply) co_return error_text(std::move(reply.error()));
  co_return search::to_value(*reply);
}

runtime::Task<HandlerResult> get_allow_self_signature(CommandContext& ctx) {
  settings::SettingResult<bool> value = settings::allow_self_signature(ctx.app.stores);
  // Tests whether the read succeeded, not the setting itself: a stored false passes this line and
  // is answered as ok with the value false.
  if (!value) co_return error_text(std::move(value.error()));
  co_return json::Value(*value);
}

runtime::Task<HandlerResult> set_allow_self_signature(CommandContext& ctx, bool value) {
  auto set = settings::set_allow_self_signature(ctx.app.stores, ctx.app.http_client, value);
  if (!set) co_return error_text(std::move(set.error()));
  co_return json::Value(nullptr);
}

// Being immediate, this reads on the main thread before invoke returns, while the setter runs as a
// task. A read sent right after a set may run first and give the old weight, so the page should
// wait for the setter's reply.
HandlerResult get_local_query_source_weight(CommandContext& ctx) {
  settings::SettingResult<double> weight = settings::read_local_query_source_weight(ctx.app.stores);
  if (!weight) return error_text(std::move(weight.error()));
  return json::Value(*weight);
}

runtime::Task<HandlerResult> set_local_query_source_weight(CommandContext& ctx, double value) {
  auto set = settings::set_local_query_source_weight(ctx.app.stores, value);
  if (!set) co_return error_text(std::move(set.error()));
  co_return json::Value(nullptr);
}

// A pointer to the placeholder handler for the given argument types, short enough to stand in a
// table row. The types must match the keys of the row in number and order: later<string,
// optional<Strings>> goes with "id" and "queryParams". When the real handler replaces it, its
// parameters take the same types.
template <class... Args>
constexpr auto later = &not_available_yet<Args...>;
// The counterpart for immediate commands, whose handlers return a result and not a task.
template <class... Args>
constexpr auto later_now = &not_available_yet_now<Args...>;

}  // namespace

// Keys are paired with the handler's parameters by position, after the context. The compiler
// cannot catch a swap between equal types: listing "size" before "from" for query_vimo_fusion
// would build and exchange the two numbers. Names must be unique, because the dispatcher's table
// keeps the first of two equal names. Handlers that return a task belong in async_command, and
// those that return a plain result in immediate_command.
std::vector<Command> all_commands() {
  return {
      // Start-up, language, autostart, hotkey, windows.
      async_command("backend_setup", &backend_setup, "appLang"),
      async_command("update_app_lang", &update_app_lang, "lang"),
      async_command("change_autostart", &change_autostart, "open"),
      async_command("change_shortcut", later<string>, "key"),
      async_command("get_current_shortcut", later<>),
      async_command("unregister_shortcut", later<>),
      async_command("show_vimo", later<>),
      async_command("hide_vimo", later<>),
      async_command("show_settings", &show_settings),
      async_command("show_check", &show_check),
      async_command("hide_check", &hide_check),
      async_command("change_window_height", &change_window_height, "height"),
      async_command("get_file_icon", later<string>, "path"),
      immediate_command("path_absolute", &path_absolute, "path"),
      immediate_command("app_log_dir", &app_log_dir),
      immediate_command("set_selection_enabled", &set_selection_enabled, "enabled"),
      immediate_command("get_selection_enabled", &get_selection_enabled),
      async_command("open", later<common::OnOpened, optional<json::Object>>, "onOpened",
                    "extraArgs"),
      // Search and its settings.
      async_command("query_vimo_fusion", &query_vimo_fusion, "from", "size", "queryStrings",
                    "queryTimeout"),
      async_command("get_allow_self_signature", &get_allow_self_signature),
      async_command("set_allow_self_signature", &set_allow_self_signature, "value"),
      immediate_command("get_local_query_source_weight", &get_local_query_source_weight),
      async_command("set_local_query_source_weight", &set_local_query_source_weight, "value"),
      // Servers.
      async_command("add_vimo_server", later<string>, "endpoint"),
      async_command("list_vimo_servers", later<>),
      async_command("enable_server", later<string>, "id"),
      async_command("disable_server", later<string>, "id"),
      async_command("remove_vimo_server", later<string>, "id"),
      async_command("logout_vimo_server", later<string>, "id"),
      async_command("refresh_vimo_server_info", later<string>, "id"),
      async_command("handle_sso_callback", later<string, string, string>, "serverId", "requestId",
                    "code"),
      async_command("get_user_profiles", later<string>, "serverId"),
      async_command("get_system_settings", later<string>, "serverId"),
      async_command("get_connectors_by_server", later<string>, "id"),
      async_command("get_app_search_source", later<>),
      async_command("datasource_search", later<string, optional<Strings>>, "id", "queryParams"),
      async_command("mcp_server_search", later<string, optional<Strings>>, "id", "queryParams"),
      // Assistant, chat, attachments and speech.
      async_command(
          "chat_create",
          later<string, optional<string>, optional<Strings>, optional<json::Object>, string>,
          "serverId", "message", "attachments", "queryParams", "clientId"),
      async_command("chat_chat",
                    later<string, string, optional<string>, optional<Strings>,
                          optional<json::Object>, string>,
                    "serverId", "sessionId", "message", "attachments", "queryParams", "clientId"),
      async_command("open_session_chat", later<string, string>, "serverId", "sessionId"),
      async_command("close_session_chat", later<string, string>, "serverId", "sessionId"),
      async_command("cancel_session_chat", later<string, string, optional<json::Object>>,
                    "serverId", "sessionId", "queryParams"),
      async_command("delete_session_chat", later<string, string>, "serverId", "sessionId"),
      async_command("update_session_chat",
                    later<string, string, optional<string>, optional<json::Object>>, "serverId",
                    "sessionId", "title", "context"),
      async_command("session_chat_history", later<string, string, uint32_t, uint32_t>, "serverId",
                    "sessionId", "from", "size"),
      async_command("chat_history", later<string, uint32_t, uint32_t, optional<string>>, "serverId",
                    "from", "size", "query"),
      async_command("assistant_search", later<string, optional<Strings>>, "serverId",
                    "queryParams"),
      async_command("assistant_get", later<string, string>, "serverId", "assistantId"),
      async_command("assistant_get_multi", later<string>, "assistantId"),
      async_command("ask_ai", later<string, string, string, string>, "message", "serverId",
                    "assistantId", "clientId"),
      async_command("upload_attachment", later<string, Strings>, "serverId", "filePaths"),
      async_command("get_attachment_by_ids", later<string, Strings>, "serverId", "attachments"),
      async_command("delete_attachment", later<string, string>, "serverId", "id"),
      async_command("transcription", later<string, string>, "serverId", "audioContent"),
      async_command("synthesize", later<string, string, string, string>, "clientId", "serverId",
                    "voice", "content"),
      // Extensions.
      immediate_command("extension_on_opened", &extension_on_opened, "extension"),
      immediate_command("quicklink_link_arguments", &quicklink_link_arguments, "quicklinkLink"),
      async_command("list_extensions", later<optional<string>, optional<ExtensionType>, bool>,
                    "query", "extensionType", "listEnabled"),
      async_command("enable_extension", later<ExtensionBundleId>, "bundleId"),
      async_command("disable_extension", later<ExtensionBundleId>, "bundleId"),
      async_command("set_extension_alias", later<ExtensionBundleId, string>, "bundleId", "alias"),
      async_command("register_extension_hotkey", later<ExtensionBundleId, string>, "bundleId",
                    "hotkey"),
      async_command("unregister_extension_hotkey", later<ExtensionBundleId>, "bundleId"),
      async_command("is_extension_enabled", later<ExtensionBundleId>, "bundleId"),
      async_command("open_third_party_extension", later<ExtensionBundleId>, "bundleId"),
      immediate_command("is_extension_compatible", &is_extension_compatible, "extension"),
      async_command("search_extension", later<optional<Strings>>, "queryParams"),
      async_command("extension_detail", later<string>, "id"),
      async_command("install_extension_from_store", later<string>, "id"),
      async_command("install_local_extension", later<string>, "path"),
      async_command("uninstall_extension", later<string, string>, "developer", "extensionId"),
      immediate_command("apis", later_now<>),
      async_command("read_dir", later<string>, "path"),
      // Built-in extensions: applications and file search.
      async_command("get_app_list", later<>),
      async_command("get_app_search_path", later<>),
      async_command("get_app_metadata", later<string, string>, "appName", "appPath"),
      async_command("add_app_search_path", later<string>, "searchPath"),
      async_command("remove_app_search_path", later<string>, "searchPath"),
      async_command("reindex_applications", later<>),
      async_command("get_file_system_config", later<>),
      async_command("set_file_system_config", later<FileSystemConfigArg>, "config"),
      // Operations of the desktop shell that the page uses.
      immediate_command("shell_log", &shell_log, "level", "message"),
  };
}

}  // namespace vimo::dispatch
