/*
 * Registers the shell commands that pages can call and converts between their JSON arguments and
 * ShellOperations. Most handlers copy their arguments into a closure that on_main runs on the main
 * thread, then answer with a JSON value or an error text. File dialogs, captures and file metadata
 * have coroutines of their own, because they wait for a callback or do blocking work. Without
 * services the same names are registered as pending, with no handlers behind them.
 */
#include "src/shell_commands/shell_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "src/runtime/channel.h"
#include "src/runtime/offload.h"
#include "src/shell_commands/file_metadata.h"

namespace vimo::shell {
namespace {

using dispatch::arg;
using dispatch::CommandArgs;
using dispatch::error_text;
using dispatch::HandlerResult;
using std::optional;
using std::string;

constexpr std::string_view kShuttingDown = "the program is shutting down";

// Runs `operation` on the main thread and answers with its outcome.
runtime::Task<HandlerResult> on_main(ShellCommandServices s,
                                     std::function<HandlerResult(ShellOperations&)> operation) {
  optional<HandlerResult> result = co_await runtime::run_on_main_thread(
      s.main_thread, [s, operation = std::move(operation)] { return operation(s.operations); });
  // Two layers of failure: an empty optional means no outcome came back from the main thread,
  // while an error of the operation itself travels inside the HandlerResult.
  if (!result) co_return error_text(string(kShuttingDown));
  co_return std::move(*result);
}

// An operation without a result answers JSON null on success, so a page can tell it from an error.
HandlerResult done(const ShellResult<void>& result) {
  if (!result) return error_text(result.error());
  return json::Value(nullptr);
}

json::Value size_value(const WindowSize& size) {
  return json::Object{{"width", size.width}, {"height", size.height}};
}

json::Value position_value(const WindowPosition& position) {
  return json::Object{{"x", position.x}, {"y", position.y}};
}

// Pages send sizes and positions as numbers; positions may be negative (a monitor left
// of or above the primary one).
optional<int32_t> to_i32(double v) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // as well. The test must precede the cast, since converting an out-of-range double to an integer
  // is undefined. Fractions are cut towards zero: -10.7 gives -10, while 2147483648 gives nothing.
  if (!(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<int32_t>(v);
}

json::Value strings_value(const std::vector<string>& items) {
  json::Array out;
  for (const string& item : items) out.emplace_back(item);
  return out;
}

// A dialog answers later through a callback, so on_main, which takes the operation's return value
// as the answer, does not fit. The callback sends into a one-shot channel and this coroutine waits
// on it without holding the main thread.
runtime::Task<HandlerResult> file_dialog(ShellCommandServices s, FileDialogOptions options) {
  runtime::OneShot<FileDialogAnswer> answer(co_await boost::asio::this_coro::executor);
  // The sender is copied into the posted closure and again into the callback, because the callback
  // may run after the closure has returned.
  auto open = [s, options = std::move(options), sender = answer.sender()] {
    s.operations.file_dialog(options,
                             [sender](FileDialogAnswer chosen) { sender.send(std::move(chosen)); });
  };
  s.main_thread.post(std::move(open));
  optional<FileDialogAnswer> chosen = co_await answer.receive();
  // Three outcomes: nothing received is taken as shutdown, an answer without a list becomes JSON
  // null, and a list becomes an array of texts.
  if (!chosen) co_return error_text(string(kShuttingDown));
  if (!*chosen) co_return json::Value(nullptr);
  co_return strings_value(**chosen);
}

// Names match exactly, including case. An unknown one gives nothing, which the callers turn into
// an error text naming it.
optional<WindowState> window_state_named(std::string_view name) {
  if (name == "fullscreen") return WindowState::kFullscreen;
  if (name == "resizable") return WindowState::kResizable;
  if (name == "maximized") return WindowState::kMaximized;
  if (name == "shadow") return WindowState::kShadow;
  return std::nullopt;
}

optional<CaptureKind> capture_kind_named(std::string_view name) {
  if (name == "monitor") return CaptureKind::kMonitor;
  if (name == "window") return CaptureKind::kWindow;
  return std::nullopt;
}

// Position and size are nested objects here, unlike the window commands, which answer with one
// flat object each.
json::Value monitor_value(const MonitorInfo& monitor) {
  return json::Object{{"name", monitor.name},
                      {"position", json::Object{{"x", monitor.x}, {"y", monitor.y}}},
                      {"size", json::Object{{"width", monitor.width}, {"height", monitor.height}}},
                      {"scaleFactor", monitor.scale_factor}};
}

// file_metadata may wait on the disk, so it runs on the blocking pool and not on the main thread.
// The outer optional is empty at shutdown; the inner result carries the file's own error.
runtime::Task<HandlerResult> read_metadata(ShellCommandServices s, string path) {
  auto metadata = co_await runtime::run_blocking(s.runtime, [path] { return file_metadata(path); });
  if (!metadata) co_return error_text(string(kShuttingDown));
  if (!*metadata) co_return error_text(metadata->error());
  co_return std::move(**metadata);
}

// Reads the pixels on the main thread, saves them on the blocking pool, and grants the
// file to the pages.
runtime::Task<HandlerResult> capture_screen(ShellCommandServices s, string name, uint64_t id) {
  // Checked before any thread change, so an unknown kind costs no trip to the main thread.
  optional<CaptureKind> kind = capture_kind_named(name);
  if (!kind) co_return error_text(fmt::format("unknown capture kind `{}`", name));
  auto grabbed = co_await runtime::run_on_main_thread(
      s.main_thread, [s, kind = *kind, id] { return s.operations.capture(kind, id); });
  if (!grabbed) co_return error_text(string(kShuttingDown));
  if (!*grabbed) co_return error_text(grabbed->error());
  // Shared ownership lets the closure below hold the image by copy, which keeps it alive until
  // save() has finished on the other thread.
  std::shared_ptr<CapturedImage> image = std::move(**grabbed);
  auto saved = co_await runtime::run_blocking(s.runtime, [image] { return image->save(); });
  if (!saved) co_return error_text(string(kShuttingDown));
  if (!*saved) co_return error_text(saved->error());
  // The grant comes before the answer, so the file is already granted when the page learns its
  // path. It also has to precede the move in the next line, which empties the path. Without a
  // grants object the path is still returned.
  if (s.file_grants != nullptr) s.file_grants->grant(**saved);
  co_return json::Value(std::move(**saved));
}

void register_screen_commands(dispatch::CommandTable& table, ShellCommandServices s) {
  // Arguments are read here and not in the closure: `args` is a reference belonging to the call,
  // and the closure runs later on the main thread. The other handlers that go through on_main
  // follow the same pattern.
  table.add_async("shell_window_set_state", [s](CommandArgs& args) {
    string label = args.get<string>("label");
    string name = args.get<string>("state");
    bool on = args.get<bool>("on");
    return on_main(s, [label, name, on](ShellOperations& o) -> HandlerResult {
      // An unknown state name is answered before the window operation is called, so nothing
      // changes for it.
      optional<WindowState> state = window_state_named(name);
      if (!state) return error_text(fmt::format("unknown window state `{}`", name));
      return done(o.window_set_state(label, *state, on));
    });
  });
  table.add_async("shell_window_state", [s](CommandArgs& args) {
    string label = args.get<string>("label");
    string name = args.get<string>("state");
    return on_main(s, [label, name](ShellOperations& o) -> HandlerResult {
      optional<WindowState> state = window_state_named(name);
      if (!state) return error_text(fmt::format("unknown window state `{}`", name));
      ShellResult<bool> on = o.window_state(label, *state);
      if (!on) return error_text(on.error());
      return json::Value(*on);
    });
  });
  table.add_async("shell_window_center", [s](CommandArgs& args) {
    string label = args.get<string>("label");
    // A page may leave this argument out, which means false.
    bool on_cursor_monitor = args.get<optional<bool>>("onCursorMonitor").value_or(false);
    return on_main(s, [label, on_cursor_monitor](ShellOperations& o) {
      return done(o.window_center(label, on_cursor_monitor));
    });
  });
  table.add_async("shell_monitor_from_cursor", [s](CommandArgs&) {
    return on_main(s, [](ShellOperations& o) -> HandlerResult {
      // Three outcomes: an error text, JSON null when the operation succeeds but reports no
      // monitor, or the monitor's description.
      ShellResult<optional<MonitorInfo>> monitor = o.monitor_from_cursor();
      if (!monitor) return error_text(monitor.error());
      if (!*monitor) return json::Value(nullptr);
      return monitor_value(**monitor);
    });
  });
  table.add_async("shell_capture_targets", [s](CommandArgs& args) {
    string name = args.get<string>("kind");
    return on_main(s, [name](ShellOperations& o) -> HandlerResult {
      optional<CaptureKind> kind = capture_kind_named(name);
      if (!kind) return error_text(fmt::format("unknown capture kind `{}`", name));
      ShellResult<std::vector<CaptureTarget>> targets = o.capture_targets(*kind);
      if (!targets) return error_text(targets.error());
      // Targets keep the order the shell reported; with none, the page gets an empty array and not
      // null.
      json::Array out;
      for (const CaptureTarget& target : *targets) {
        out.emplace_back(json::Object{{"id", target.id}, {"name", target.name}});
      }
      return json::Value(std::move(out));
    });
  });
  table.add_async("shell_capture", [s](CommandArgs& args) {
    string name = args.get<string>("kind");
    uint64_t id = args.get<uint64_t>("id");
    // The kind travels as text and is checked inside capture_screen, which does its own thread
    // changes, so on_main is not used here.
    return capture_screen(s, std::move(name), id);
  });
  table.add_async("shell_file_metadata", [s](CommandArgs& args) {
    string path = args.get<string>("path");
    // Needs no ShellOperations, so it goes straight to the blocking pool through read_metadata.
    return read_metadata(s, std::move(path));
  });
}

void register_window_commands(dispatch::CommandTable& table, ShellCommandServices s) {
  using Op = ShellResult<void> (ShellOperations::*)(const string&);
  // Three commands that take a label and return nothing share one handler, which differs only in
  // the member function it calls. A command of the same shape needs just a line here and one in
  // register_pending.
  constexpr std::pair<std::string_view, Op> kPlain[] = {
      {"shell_window_show", &ShellOperations::window_show},
      {"shell_window_hide", &ShellOperations::window_hide},
      {"shell_window_set_focus", &ShellOperations::window_set_focus},
  };
  for (auto [name, op] : kPlain) {
    // `op` is captured by value because the table of pairs is a local that ends with this
    // function, while the handler stays registered.
    table.add_async(name, [s, op](CommandArgs& args) {
      string label = args.get<string>("label");
      return on_main(s, [label, op](ShellOperations& o) { return done((o.*op)(label)); });
    });
  }
  table.add_async("shell_window_is_visible", [s](CommandArgs& args) {
    string label = args.get<string>("label");
    return on_main(s, [label](ShellOperations& o) -> HandlerResult {
      ShellResult<bool> visible = o.window_is_visible(label);
      if (!visible) return error_text(visible.error());
      return json::Value(*visible);
    });
  });
  table.add_async("shell_window_size", [s](CommandArgs& args) {
    string label = args.get<string>("label");
    return on_main(s, [label](ShellOperations& o) -> HandlerResult {
      ShellResult<WindowSize> size = o.window_size(label);
      if (!size) return error_text(size.error());
      return size_value(*size);
    });
  });
  table.add_async("shell_window_set_size", [s](CommandArgs& args) {
    string label = args.get<string>("label");
    uint32_t width = args.get<uint32_t>("width");
    uint32_t height = args.get<uint32_t>("height");
    return on_main(s, [label, width, height](ShellOperations& o) -> HandlerResult {
      constexpr uint32_t kLargest = 1 << 15;  // larger than any screen
      // The limit is 32768, itself allowed: 32768x600 passes, 32769x600 and 0x600 are refused. The
      // bound also makes the casts to int32_t below lossless.
      if (width == 0 || height == 0 || width > kLargest || height > kLargest) {
        return error_text(fmt::format("invalid window size {}x{}", width, height));
      }
      return done(
          o.window_set_size(label, {static_cast<int32_t>(width), static_cast<int32_t>(height)}));
    });
  });
  table.add_async("shell_window_position", [s](CommandArgs& args) {
    string label = args.get<string>("label");
    return on_main(s, [label](ShellOperations& o) -> HandlerResult {
      ShellResult<WindowPosition> position = o.window_position(label);
      if (!position) return error_text(position.error());
      return position_value(*position);
    });
  });
  table.add_async("shell_window_set_position", [s](CommandArgs& args) {
    string label = args.get<string>("label");
    double x = args.get<double>("x");
    double y = args.get<double>("y");
    return on_main(s, [label, x, y](ShellOperations& o) -> HandlerResult {
      // Both coordinates are converted before the window is moved, so a bad y does not leave the
      // window moved along x only.
      optional<int32_t> px = to_i32(x);
      optional<int32_t> py = to_i32(y);
      if (!px || !py) return error_text(fmt::format("invalid window position {},{}", x, y));
      return done(o.window_set_position(label, {*px, *py}));
    });
  });
  table.add_async("shell_window_set_always_on_top", [s](CommandArgs& args) {
    string label = args.get<string>("label");
    bool on_top = args.get<bool>("onTop");
    return on_main(s, [label, on_top](ShellOperations& o) {
      return done(o.window_set_always_on_top(label, on_top));
    });
  });
  table.add_async("shell_window_create", [s](CommandArgs& args) {
    string label = args.get<string>("label");
    // A missing width or height becomes 0. Zero is accepted here, unlike in shell_window_set_size,
    // and is handed on to window_create.
    uint32_t width = args.get<optional<uint32_t>>("width").value_or(0);
    uint32_t height = args.get<optional<uint32_t>>("height").value_or(0);
    return on_main(s, [label, width, height](ShellOperations& o) -> HandlerResult {
      constexpr uint32_t kLargest = 1 << 15;
      // Only the upper bound is checked; it keeps the casts below within int32_t.
      if (width > kLargest || height > kLargest) {
        return error_text(fmt::format("invalid window size {}x{}", width, height));
      }
      return done(
          o.window_create(label, {static_cast<int32_t>(width), static_cast<int32_t>(height)}));
    });
  });
}

// Lists the names registered by the two functions above and by register_shell_commands, with
// argument names and types but no handlers. A command added there needs an entry here too, or it
// is not registered at all when there are no services.
void register_pending(dispatch::CommandTable& table) {
  for (std::string_view name :
       {"shell_window_show", "shell_window_hide", "shell_window_set_focus",
        "shell_window_is_visible", "shell_window_size", "shell_window_position"}) {
    table.add_pending(name, {arg<string>("label")});
  }
  table.add_pending("shell_window_set_size",
                    {arg<string>("label"), arg<uint32_t>("width"), arg<uint32_t>("height")});
  table.add_pending("shell_window_set_position",
                    {arg<string>("label"), arg<double>("x"), arg<double>("y")});
  table.add_pending("shell_window_set_always_on_top", {arg<string>("label"), arg<bool>("onTop")});
  // The optional types mirror the real handler, where width and height may be left out.
  table.add_pending("shell_window_create", {arg<string>("label"), arg<optional<uint32_t>>("width"),
                                            arg<optional<uint32_t>>("height")});
  table.add_pending("shell_window_set_state",
                    {arg<string>("label"), arg<string>("state"), arg<bool>("on")});
  table.add_pending("shell_window_state", {arg<string>("label"), arg<string>("state")});
  table.add_pending("shell_window_center",
                    {arg<string>("label"), arg<optional<bool>>("onCursorMonitor")});
  table.add_pending("shell_monitor_from_cursor", {});
  table.add_pending("shell_capture_targets", {arg<string>("kind")});
  table.add_pending("shell_capture", {arg<string>("kind"), arg<uint64_t>("id")});
  table.add_pending("shell_file_metadata", {arg<string>("path")});
  table.add_pending("shell_tray_set",
                    {arg<optional<string>>("tooltip"), arg<optional<string>>("icon"),
                     arg<optional<json::Value>>("menu")});
  table.add_pending("shell_clipboard_write_text", {arg<string>("text")});
  table.add_pending("shell_file_dialog", {});
  table.add_pending("shell_deep_link_start_links", {});
  // Flagged as immediate because the real shell_emit is registered with add_immediate, while the
  // other commands listed here are asynchronous.
  table.add_pending("shell_emit", {arg<string>("event"), arg<optional<json::Value>>("payload")},
                    /*immediate=*/true);
  table.add_pending("shell_process_exit", {arg<optional<uint32_t>>("code")});
}

}  // namespace

// Turns the page's JSON list into menu items, in order. The first bad item ends the parse with an
// error, so a caller never gets part of a menu; an empty list is valid and gives an empty menu.
ShellResult<std::vector<TrayMenuItem>> parse_tray_menu(const json::Value& menu) {
  const json::Array* items = menu.if_array();
  if (items == nullptr) return std::unexpected(string("the tray menu must be a list of items"));
  std::vector<TrayMenuItem> out;
  for (size_t i = 0; i < items->size(); ++i) {
    const json::Value& item = (*items)[i];
    // The index in the message counts from 0: a third item without a text reads "tray menu item 2:
    // no `text`".
    auto bad = [i](std::string_view why) {
      return std::unexpected(fmt::format("tray menu item {}: {}", i, why));
    };
    if (!item.is_object()) return bad("not an object");
    const json::Value* separator = item.find("separator");
    // Only a boolean true makes a separator, and then the item's other keys are ignored. With
    // false or any other type the item is read as an ordinary entry and needs its `id` and `text`.
    if (separator != nullptr && separator->is_bool() && separator->as_bool()) {
      TrayMenuItem line;
      line.separator = true;
      out.push_back(std::move(line));
      continue;
    }
    TrayMenuItem entry;
    const json::Value* id = item.find("id");
    const json::Value* text = item.find("text");
    // The id must not be empty, whereas the text below only has to be a string and may be empty.
    if (id == nullptr || !id->is_string() || id->as_string().empty()) return bad("no `id` text");
    if (text == nullptr || !text->is_string()) return bad("no `text`");
    entry.id = id->as_string();
    entry.text = text->as_string();
    // Null counts as left out, so the entry keeps its default; any other type than a string is an
    // error.
    if (const json::Value* accelerator = item.find("accelerator");
        accelerator != nullptr && !accelerator->is_null()) {
      if (!accelerator->is_string()) return bad("`accelerator` is not a text");
      entry.accelerator = accelerator->as_string();
    }
    // Same rule as for the accelerator: missing or null keeps the default of TrayMenuItem.
    if (const json::Value* enabled = item.find("enabled");
        enabled != nullptr && !enabled->is_null()) {
      if (!enabled->is_bool()) return bad("`enabled` is not a boolean");
      entry.enabled = enabled->as_bool();
    }
    out.push_back(std::move(entry));
  }
  return out;
}

void register_shell_commands(dispatch::CommandTable& table,
                             optional<ShellCommandServices> services) {
  // Registered before the services are looked at, so it answers in both cases.
  table.add_immediate("current_platform",
                      [](CommandArgs&) -> HandlerResult { return json::Value("linux"); });
  // Each name is registered either as pending or with a handler, never both; the early return
  // keeps the two sets apart.
  if (!services) {
    register_pending(table);
    return;
  }
  // The handlers capture this by value, since both it and the parameter end with this function
  // while the handlers stay in the table.
  ShellCommandServices s = *services;
  register_window_commands(table, s);
  register_screen_commands(table, s);

  table.add_async("shell_tray_set", [s](CommandArgs& args) {
    TrayState state;
    state.tooltip = args.get<optional<string>>("tooltip");
    state.icon = args.get<optional<string>>("icon");
    optional<json::Value> menu = args.get<optional<json::Value>>("menu");
    // The lambda is mutable because it completes its captured `state` with the parsed menu before
    // passing it on.
    return on_main(s,
                   [state = std::move(state), menu](ShellOperations& o) mutable -> HandlerResult {
                     // A call without a menu leaves state.menu at its default, while an empty list
                     // sets it to an empty menu. A bad menu returns before tray_set, so the
                     // tooltip and icon of that call are not applied either.
                     if (menu) {
                       auto items = parse_tray_menu(*menu);
                       if (!items) return error_text(items.error());
                       state.menu = std::move(*items);
                     }
                     return done(o.tray_set(state));
                   });
  });
  table.add_async("shell_clipboard_write_text", [s](CommandArgs& args) {
    string text = args.get<string>("text");
    return on_main(s, [text](ShellOperations& o) { return done(o.clipboard_write_text(text)); });
  });
  table.add_async("shell_file_dialog", [s](CommandArgs& args) {
    // Every option may be left out. The flags then become false, and the title and filters become
    // empty, while default_path stays an optional so that the shell can tell a missing path from
    // an empty one.
    FileDialogOptions options;
    options.save = args.get<optional<bool>>("save").value_or(false);
    options.directory = args.get<optional<bool>>("directory").value_or(false);
    options.multiple = args.get<optional<bool>>("multiple").value_or(false);
    options.title = args.get<optional<string>>("title").value_or("");
    options.default_path = args.get<optional<string>>("defaultPath");
    options.filters =
        args.get<optional<std::vector<string>>>("filters").value_or(std::vector<string>{});
    return file_dialog(s, std::move(options));
  });
  // Runs within the call itself and does not go through the main thread, unlike the window
  // commands.
  table.add_immediate("shell_emit", [s](CommandArgs& args) -> HandlerResult {
    string event = args.get<string>("event");
    json::Value payload = args.get<optional<json::Value>>("payload").value_or(nullptr);
    // A failed argument read is answered first, so no event is raised from a half-read call.
    if (!args.ok()) return args.failure();
    // Pages may raise only the events named in kPageEvents; any other name is an error and nothing
    // is emitted.
    if (std::ranges::find(kPageEvents, event) == kPageEvents.end()) {
      return error_text(fmt::format("pages cannot raise the event `{}`", event));
    }
    s.events.emit(event, std::move(payload));
    return json::Value(nullptr);
  });
  table.add_async("shell_process_exit", [s](CommandArgs& args) {
    uint32_t code = args.get<optional<uint32_t>>("code").value_or(0);
    return on_main(s, [code](ShellOperations& o) -> HandlerResult {
      // An exit status reaches the parent process as one byte on Linux, so 256 would arrive as 0
      // and look like success. Values above 255 are refused instead, and a missing code means 0.
      if (code > 255) return error_text(fmt::format("invalid exit code {}", code));
      return done(o.process_exit(static_cast<int>(code)));
    });
  });
  table.add_async("shell_deep_link_start_links", [s](CommandArgs&) {
    // start_links gives a plain list with no error case, so the answer is an array, empty when
    // there are no links.
    return on_main(
        s, [](ShellOperations& o) -> HandlerResult { return strings_value(o.start_links()); });
  });
}

}  // namespace vimo::shell
