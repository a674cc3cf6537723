/*
 * Connects the applications source to the command table through six asynchronous commands. Each
 * handler takes its arguments out of the call and starts a coroutine holding its own copy of the
 * services. Discovery, file metadata and re-indexing are awaited as blocking work, while the
 * search-folder commands use the stores directly. A failed step becomes an error text, and a
 * successful change replies with JSON null. The handlers that add or remove a search folder start
 * no re-index; that is a separate command.
 */
#include "src/extension/built_in/applications/application_commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "src/extension/built_in/applications/app.h"
#include "src/extension/model/manifest_io.h"
#include "src/runtime/offload.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::built_in::application::with_feature");

namespace vimo::extension::applications {
namespace {

using dispatch::CommandArgs;
using dispatch::error_text;
using dispatch::HandlerResult;

HandlerResult from(SettingsResult<void> done) {
  if (!done) return error_text(std::move(done.error()));
  return json::Value(nullptr);
}

// Runs on the blocking pool: discovery walks folders and the icon theme.
HandlerResult app_list(settings::KvStores& stores, bool chinese, FileGrants* grants) {
  auto paths = get_app_search_paths(stores);
  if (!paths) return error_text(std::move(paths.error()));
  // Read once before the loop, so each record is judged against the same list even if a setting
  // changes meanwhile. Aliases and hotkeys are looked up per application.
  auto disabled = get_disabled_app_list(stores);
  if (!disabled) return error_text(std::move(disabled.error()));
  std::vector<Extension> list;
  for (const App& app : get_all_apps(*paths)) {
    std::string name = chinese ? app_name_zh_of(app) : app_name_en_of(app);
    if (is_own_program_name(name) || !app.icon) continue;
    Extension record;
    // The path serves as the id and is also the key for the alias, the hotkey and the disabled
    // list below.
    record.id = app_path_of(app);
    record.name = std::move(name);
    record.icon = hand_out_icon(app_icon_path_of(app), grants);
    record.type = ExtensionType::kApplication;
    auto alias = get_app_alias(stores, record.id);
    // One unreadable alias or hotkey fails the whole list; no partial list is returned.
    if (!alias) return error_text(std::move(alias.error()));
    record.alias = std::move(*alias);
    auto hotkey = get_app_hotkey(stores, record.id);
    if (!hotkey) return error_text(std::move(hotkey.error()));
    record.hotkey = std::move(*hotkey);
    // A disabled application stays in the list with `enabled` false, so the caller still sees it.
    record.enabled = std::find(disabled->begin(), disabled->end(), record.id) == disabled->end();
    list.push_back(std::move(record));
  }
  std::string text;
  write_extension_list_json(list, text);
  return dispatch::ReplyValue::from_json_text(std::move(text));
}

// Milliseconds since the Unix epoch, fractions cut off: 1 s and 500000000 ns give 1500. An unknown
// time or one before 1970 gives 0, because the result is unsigned.
std::uint64_t millis(const struct statx_timestamp& t, bool known) {
  if (!known || t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

HandlerResult app_metadata(const std::string& name, const std::string& path) {
  // The system reads a path up to its first NUL: the rest would silently name another file.
  if (path.find('\0') != std::string::npos) {
    return error_text("the application path contains a NUL character");
  }
  std::filesystem::path file(path);
  // Both a folder part and a file name are needed: "a.desktop" has no parent and "/usr/share/" has
  // no file name, so both are refused before the disk is touched.
  if (!file.has_parent_path() || !file.has_filename()) {
    return error_text("[" + path + "] names no application file");
  }
  struct statx info {};
  // With flags 0 a symbolic link is followed, so size and times are those of its target. The
  // creation time is asked for separately, since a file system may not keep one; `stx_mask` tells
  // whether it was filled in, and "created" is 0 otherwise.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return error_text(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) +
                      ")");
  }
  json::Object metadata{
      {"name", name},
      {"where", file.parent_path().string()},
      {"size", static_cast<std::uint64_t>(info.stx_size)},
      {"created", millis(info.stx_btime, (info.stx_mask & STATX_BTIME) != 0)},
      {"modified", millis(info.stx_mtime, true)},
      {"lastOpened", millis(info.stx_atime, true)},
  };
  return json::Value(std::move(metadata));
}

runtime::Task<HandlerResult> get_app_list(ApplicationServices s) {
  // Read before the work is handed over, so the blocking job carries a plain bool and does not
  // touch the language service.
  bool chinese = s.app_lang.get_app_lang() == setup::Lang::zh;
  auto result = co_await runtime::run_blocking(
      s.runtime, [&stores = s.stores, chinese, grants = s.file_grants] {
        return app_list(stores, chinese, grants);
      });
  // Two layers of result: the outer one is empty when the job was cancelled, the inner one is the
  // job's own reply or error.
  if (!result) co_return error_text("the application list was cancelled");
  co_return std::move(*result);
}

runtime::Task<HandlerResult> get_app_search_path(ApplicationServices s) {
  auto paths = get_app_search_paths(s.stores);
  if (!paths) co_return error_text(std::move(paths.error()));
  json::Array array;
  for (auto& p : *paths) array.emplace_back(std::move(p));
  co_return json::Value(std::move(array));
}

runtime::Task<HandlerResult> add_search_path(ApplicationServices s, std::string path) {
  co_return from(add_app_search_path(s.stores, path));
}

runtime::Task<HandlerResult> remove_search_path(ApplicationServices s, std::string path) {
  co_return from(remove_app_search_path(s.stores, path));
}

runtime::Task<HandlerResult> reindex(ApplicationServices s) {
  // `true` skips the attempt to open the existing index and builds a new generation.
  auto done = co_await index_applications(s, true);
  if (!done) {
    LOG_ERROR("re-indexing local applications failed, app search won't work, error [{}]",
              done.error());
    co_return error_text(std::move(done.error()));
  }
  co_return json::Value(nullptr);
}

runtime::Task<HandlerResult> get_app_metadata(ApplicationServices s, std::string name,
                                              std::string path) {
  auto result = co_await runtime::run_blocking(
      s.runtime, [name = std::move(name), path = std::move(path)] {
        return app_metadata(name, path);
      });
  if (!result) co_return error_text("reading the application's metadata was cancelled");
  co_return std::move(*result);
}

}  // namespace

void register_application_commands(dispatch::CommandTable& table, ApplicationServices services) {
  table.add_async("get_app_list", [services](CommandArgs&) { return get_app_list(services); });
  table.add_async("get_app_search_path",
                  [services](CommandArgs&) { return get_app_search_path(services); });
  // `args` is a reference, so the values are taken out here, before the coroutine starts, and
  // moved into its by-value parameters. A coroutine keeping the reference could use it after a
  // suspension, when the call's arguments may be gone.
  table.add_async("add_app_search_path", [services](CommandArgs& args) {
    auto path = args.get<std::string>("searchPath");
    return add_search_path(services, std::move(path));
  });
  table.add_async("remove_app_search_path", [services](CommandArgs& args) {
    auto path = args.get<std::string>("searchPath");
    return remove_search_path(services, std::move(path));
  });
  table.add_async("reindex_applications", [services](CommandArgs&) { return reindex(services); });
  table.add_async("get_app_metadata", [services](CommandArgs& args) {
    auto name = args.get<std::string>("appName");
    auto path = args.get<std::string>("appPath");
    return get_app_metadata(services, std::move(name), std::move(path));
  });
}

}  // namespace vimo::extension::applications
