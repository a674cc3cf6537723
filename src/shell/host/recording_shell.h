// The loopback host's stand-in for the desktop: windows that exist only as records, a
// hotkey grabber that grabs nothing, and the pages' shell operations, each call recorded
// in order ("window_show settings", "tray_set menu=3", "clipboard_write_text 11 bytes",
// "process_exit 0")
// so tests can check what a page asked for. File dialogs answer "cancelled"; the
// clipboard keeps its last text; there is one 1920x1080 monitor "screen" under the
// pointer, no other program's window, and nothing to capture. Every call is also logged.
//
// Main thread only (the host's LoopMainThread), like the shells it stands in for;
// `operations()` may be read from any thread.
#pragma once

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "src/ports/shell_operations.h"
#include "src/shortcut/hotkey_registry.h"
#include "src/shortcut/main_window.h"

namespace vimo::shell {

// The three interfaces share one set of window records: the `MainWindowPort` methods work on the
// "main" entry, so a page that hides "main" through `window_hide` also changes what `is_visible`
// answers. Window records belong to the main thread and are not locked; only the operation list
// and the clipboard text are.
class RecordingShell : public ShellOperations,
                             public shortcut::HotkeyGrabber,
                             public shortcut::MainWindowPort {
 public:
  // These four windows exist from the start, all hidden. Other labels get an error until
  // `window_create` adds "chat".
  RecordingShell() {
    windows_["main"] = window_of(680, 590);
    windows_["settings"] = window_of(1000, 700);
    windows_["check"] = window_of(340, 260);
    windows_["selection"] = window_of(800, 600);
  }

  // Returns a copy made under the lock, so the caller can go through it while the main thread adds
  // more.
  std::vector<std::string> operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
  }
  std::string clipboard() const {
    std::lock_guard lock(mutex_);
    return clipboard_;
  }

  // ShellOperations
  ShellResult<void> window_show(const std::string& label) override {
    return with(label, "window_show", [](Window& w) { w.visible = true; });
  }
  ShellResult<void> window_hide(const std::string& label) override {
    return with(label, "window_hide", [](Window& w) { w.visible = false; });
  }
  ShellResult<void> window_set_focus(const std::string& label) override {
    return with(label, "window_set_focus", [](Window&) {});
  }
  // The window queries only look up the record; they add nothing to `operations()`.
  ShellResult<bool> window_is_visible(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return no_window(label);
    return it->second.visible;
  }
  ShellResult<WindowSize> window_size(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return no_window(label);
    return it->second.size;
  }
  ShellResult<void> window_set_size(const std::string& label, WindowSize size) override {
    // The label goes last, after the arguments: "window_set_size 800x600 settings".
    return with(label, fmt::format("window_set_size {}x{}", size.width, size.height),
                [size](Window& w) { w.size = size; });
  }
  ShellResult<WindowPosition> window_position(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return no_window(label);
    return it->second.position;
  }
  ShellResult<void> window_set_position(const std::string& label,
                                        WindowPosition position) override {
    return with(label, fmt::format("window_set_position {},{}", position.x, position.y),
                [position](Window& w) { w.position = position; });
  }
  ShellResult<void> window_set_always_on_top(const std::string& label, bool on_top) override {
    // Checks the label and records the call, but no window record keeps this setting, so it cannot
    // be read back.
    return with(label, fmt::format("window_set_always_on_top {}", on_top), [](Window&) {});
  }
  ShellResult<void> window_create(const std::string& label, WindowSize size) override {
    // Refused before anything is recorded, and this holds even for labels that already exist, such
    // as "main".
    if (label != "chat") {
      return std::unexpected(fmt::format("a page cannot create the window `{}`", label));
    }
    // Creating "chat" again succeeds and is recorded, but the existing window keeps its size,
    // position and states.
    if (!windows_.contains(label)) {
      // Each dimension falls back separately when it is zero or negative: 0x500 becomes 1000x500.
      windows_[label] =
          window_of(size.width > 0 ? size.width : 1000, size.height > 0 ? size.height : 800);
    }
    record(fmt::format("window_create {}", label));
    return {};
  }
  ShellResult<void> window_set_state(const std::string& label, WindowState state,
                                     bool on) override {
    // The state is recorded as its enum number, so reordering `WindowState` changes the recorded
    // text.
    return with(label, fmt::format("window_set_state {}={}", static_cast<int>(state), on),
                [state, on](Window& w) { w.states[state] = on; });
  }
  ShellResult<bool> window_state(const std::string& label, WindowState state) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return no_window(label);
    // A state that was never set reads as off; `find` avoids adding an entry just by asking.
    auto found = it->second.states.find(state);
    return found != it->second.states.end() && found->second;
  }
  ShellResult<void> window_center(const std::string& label, bool on_cursor_monitor) override {
    // With a single monitor the flag changes only the recorded text. "main" at 680x590 lands at
    // (620, 245); a window larger than the monitor gets negative coordinates.
    return with(label, fmt::format("window_center cursor={}", on_cursor_monitor), [](Window& w) {
      w.position = {(1920 - w.size.width) / 2, (1080 - w.size.height) / 2};
    });
  }
  ShellResult<std::optional<MonitorInfo>> monitor_from_cursor() override {
    return MonitorInfo{"screen", 0, 0, 1920, 1080, 1};
  }
  ShellResult<std::vector<CaptureTarget>> capture_targets(CaptureKind kind) override {
    // Id 0 is the one that `capture` accepts, so the two must change together.
    if (kind == CaptureKind::kMonitor) return std::vector<CaptureTarget>{{0, "screen"}};
    return std::vector<CaptureTarget>{};
  }
  // The one monitor captures as a small fixed picture, written like a real capture into
  // the cache's screenshots folder.
  ShellResult<std::shared_ptr<CapturedImage>> capture(CaptureKind kind, uint64_t id) override {
    // Recorded before the check, so refused captures appear in the list as well.
    record(fmt::format("capture {}", id));
    if (kind != CaptureKind::kMonitor || id != 0) {
      return std::unexpected(fmt::format("no capture target {}", id));
    }
    return fixture_capture();
  }
  // Defined in the .cpp file, which keeps the image class and its bytes out of this header.
  static std::shared_ptr<CapturedImage> fixture_capture();
  ShellResult<void> tray_set(const TrayState& state) override {
    // A part missing from the update is written as "-", so an empty menu (menu=0) differs from no
    // menu given (menu=-). A menu of three entries alone gives "tray_set tooltip=- icon=- menu=3".
    record(fmt::format("tray_set tooltip={} icon={} menu={}", state.tooltip.value_or("-"),
                       state.icon.value_or("-"),
                       state.menu ? std::to_string(state.menu->size()) : "-"));
    return {};
  }
  ShellResult<void> clipboard_write_text(const std::string& text) override {
    // One lock covers both the text and its entry, so a reader that sees the entry finds this text
    // or a later one. The entry is added directly because `record` would lock the same mutex again
    // and deadlock.
    std::lock_guard lock(mutex_);
    clipboard_ = text;
    operations_.push_back(fmt::format("clipboard_write_text {} bytes", text.size()));
    return {};
  }
  void file_dialog(const FileDialogOptions& options,
                   std::function<void(FileDialogAnswer)> answer) override {
    record(fmt::format("file_dialog save={} directory={} multiple={}", options.save,
                       options.directory, options.multiple));
    // Called before `file_dialog` returns, so the callback runs inside the caller's own call.
    answer(std::nullopt);
  }
  std::vector<std::string> start_links() override { return {}; }
  // Recorded only: the host keeps serving so a test can go on after the page asked.
  ShellResult<void> process_exit(int code) override {
    record(fmt::format("process_exit {}", code));
    return {};
  }
  ShellResult<void> process_restart() override {
    record("process_restart");
    return {};
  }

  // HotkeyGrabber: nothing to grab without a display.
  std::expected<void, std::string> grab(const shortcut::Shortcut& shortcut) override {
    // Succeeds for any shortcut, including one already grabbed, since no set of grabbed shortcuts
    // is kept.
    record(fmt::format("grab {}", shortcut::to_string(shortcut)));
    return {};
  }
  void ungrab(const shortcut::Shortcut& shortcut) override {
    record(fmt::format("ungrab {}", shortcut::to_string(shortcut)));
  }

  // MainWindowPort: one 1920x1080 monitor; the pointer in its middle.
  bool is_visible() override { return windows_["main"].visible; }
  double scale_factor() override { return 1; }
  std::pair<int32_t, int32_t> cursor_position() override { return {960, 540}; }
  // The coordinates are ignored: a point outside 1920x1080 still gets this monitor.
  std::expected<std::optional<shortcut::Monitor>, std::string> monitor_at(double, double) override {
    return shortcut::Monitor{"screen", {0, 0, 1920, 1080}};
  }
  std::expected<std::pair<int32_t, int32_t>, std::string> outer_size() override {
    WindowSize size = windows_["main"].size;
    return std::pair{size.width, size.height};
  }
  std::expected<void, std::string> set_position(int32_t x, int32_t y) override {
    // Goes through the page operation, so a move to 10,20 is recorded as "window_set_position
    // 10,20 main".
    return window_set_position("main", {x, y});
  }
  // Leaves a single "window_show main" entry, with none for the focus. The result can be dropped
  // because "main" is added in the constructor and windows are never removed.
  void show_and_focus() override { (void)window_show("main"); }
  void hide() override { (void)window_hide("main"); }

 private:
  struct Window {
    WindowSize size;
    WindowPosition position;
    bool visible = false;
    // Holds only the states that were set at least once.
    std::map<WindowState, bool> states;
  };

  static Window window_of(int32_t width, int32_t height) {
    Window window;
    window.size = {width, height};
    return window;
  }

  static std::unexpected<std::string> no_window(const std::string& label) {
    return std::unexpected(fmt::format("no window `{}`", label));
  }

  // The shared path of the operations that change a window: look up, change, then record. An
  // unknown label returns early, so a failed call leaves neither a change nor an entry. `what`
  // carries the arguments, and the label is appended to it.
  template <class F>
  ShellResult<void> with(const std::string& label, const std::string& what, F change) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return no_window(label);
    change(it->second);
    record(fmt::format("{} {}", what, label));
    return {};
  }

  void record(std::string operation);

  // Not guarded by `mutex_`, so it must stay on the main thread.
  std::map<std::string, Window> windows_;
  // Guards the two members below; mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> operations_;
  std::string clipboard_;
};

}  // namespace vimo::shell
