#include "src/lib/lib_commands.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "src/extension/built_in/file_search/file_icon.h"
#include "src/os/icons/content_type.h"
#include "src/runtime/offload.h"
#include "src/util/logging/log.h"
#include "src/util/path/path_absolute.h"

VIMO_LOG_TARGET("vimo_lib");

namespace vimo {
namespace {

using dispatch::CommandArgs;
using dispatch::error_text;
using dispatch::HandlerResult;

// The main window is placed as if it had its full height.
constexpr int32_t kMainWindowPlacementHeight = 590;

// The page's own log lines ("error", "warn", "info", "debug" or "trace"). Line breaks
// and control characters are escaped, so a page cannot forge lines of its own.
HandlerResult shell_log(CommandArgs& args) {
  static constexpr std::string_view kInterfaceTarget = "vimo_lib::interface";
  auto level = args.get<std::string>("level");
  auto message = args.get<std::string>("message");
  if (!args.ok()) return args.failure();
  std::optional<log::LevelFilter> filter = log::parse_level_filter(level);
  if (!filter || *filter == log::LevelFilter::kOff) {
    return error_text(fmt::format("unknown log level '{}'", level));
  }
  auto record_level = static_cast<log::Level>(*filter);
  if (log::enabled(record_level, kInterfaceTarget)) {
    log::write(record_level, kInterfaceTarget, std::nullopt, log::escape_controls(message));
  }
  return json::Value(nullptr);
}

HandlerResult path_absolute(CommandArgs& args) {
  auto path = args.get<std::string>("path");
  if (!args.ok()) return args.failure();
  return json::Value(util::path_absolute(path));
}

// Runs `operation` on the main thread, where windows live, and waits for it.
runtime::Task<HandlerResult> with_windows(WindowServices s,
                                          std::function<void(WindowHost&)> operation) {
  co_await runtime::run_on_main_thread(
      s.main_thread, [s, operation = std::move(operation)] { operation(s.windows); });
  co_return json::Value(nullptr);
}

// The content type the file's name suggests ("image/png"), or nothing when unsure.
// The icon of a file or folder: the icon theme's picture when there is one (granted to
// the pages, which load it by its file address), else the interface's own icon name.
// Looks at the disk once (a folder?) and at the icon theme's cached listing.
runtime::Task<HandlerResult> file_icon(WindowServices s, std::string path) {
  std::string icon = extension::file_search::file_icon(path, os::guess_media_type(path));
  if (!icon.empty() && icon.front() == '/') {
    if (s.file_grants == nullptr) {
      icon = extension::file_search::file_icon_name(path);
    } else {
      s.file_grants->grant(icon);
    }
  }
  co_return json::Value(std::move(icon));
}

}  // namespace

void register_lib_commands(dispatch::CommandTable& table, WindowServices s) {
  table.add_immediate("app_log_dir", [](CommandArgs&) -> HandlerResult {
    return json::Value(log::log_dir().string());
  });
  table.add_immediate("shell_log", &shell_log);
  table.add_immediate("path_absolute", &path_absolute);

  table.add_async("get_file_icon", [s](CommandArgs& args) {
    auto path = args.get<std::string>("path");
    return file_icon(s, std::move(path));
  });

  table.add_async("show_settings", [s](CommandArgs&) {
    LOG_DEBUG("settings menu item was clicked");
    return with_windows(s, [](WindowHost& w) { w.show("settings"); });
  });
  table.add_async("show_check", [s](CommandArgs&) {
    LOG_DEBUG("check menu item was clicked");
    return with_windows(s, [](WindowHost& w) { w.show("check"); });
  });
  table.add_async("hide_check", [s](CommandArgs&) {
    LOG_DEBUG("check window was closed");
    return with_windows(s, [](WindowHost& w) { w.hide("check"); });
  });
  table.add_async("change_window_height", [s](CommandArgs& args) {
    uint32_t height = args.get<uint32_t>("height");
    auto clamped = static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX));
    return with_windows(s, [clamped](WindowHost& w) {
      w.resize_height_and_center("main", clamped, kMainWindowPlacementHeight);
    });
  });
}

}  // namespace vimo
