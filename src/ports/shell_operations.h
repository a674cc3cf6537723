// ShellOperations: what the pages ask of the desktop shell beyond the core's own
// commands (the `shell_<operation>` commands): windows by label, the tray icon and its
// menu, the clipboard, file and folder dialogs, the deep links the program was started
// with, the monitors, screenshots, and ending the program. The GTK shell implements it over its windows; the loopback host records
// every call (RecordingShell) so browser tests can check what a page asked for.
//
// Sizes and positions are logical pixels. A label the shell has no window for is an
// error value here, never a broken invariant: the label comes from a page.
//
// Every member runs on the main thread (REQUIRES: called there); the commands hop to it.
// Dialog answers arrive later, on the main thread, through the callback.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vimo {

template <class T>
using ShellResult = std::expected<T, std::string>;

struct WindowSize {
  int32_t width = 0;
  int32_t height = 0;
};

struct WindowPosition {
  int32_t x = 0;
  int32_t y = 0;
};

// One item of the tray menu as a page defines it. A separator has no id or text.
struct TrayMenuItem {
  bool separator = false;
  std::string id;  // comes back in the "tray-menu-click" event
  std::string text;
  std::string accelerator;  // shown beside the text, e.g. "ctrl+shift+space"; may be empty
  bool enabled = true;
};

struct TrayState {
  std::optional<std::string> tooltip;
  std::optional<std::string> icon;  // an icon name of the theme or an absolute file path
  std::optional<std::vector<TrayMenuItem>> menu;
};

struct FileDialogOptions {
  bool save = false;       // a save dialog: one file, which need not exist
  bool directory = false;  // pick folders instead of files
  bool multiple = false;
  std::string title;
  std::optional<std::string> default_path;
  // Name patterns ("*.png") the dialog offers; empty: every file.
  std::vector<std::string> filters;
};

// The states of a window a page switches on and off.
enum class WindowState { kFullscreen, kResizable, kMaximized, kShadow };

// A monitor in physical pixels.
struct MonitorInfo {
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  double scale_factor = 1;
};

// What a screenshot can show: a monitor (by its index) or a top-level window (by the
// display's window id).
enum class CaptureKind { kMonitor, kWindow };

struct CaptureTarget {
  uint64_t id = 0;
  std::string name;
};

// The pixels of one capture, read from the screen and not yet saved: saving (encoding
// and writing the file) is the slow part and runs away from the main thread.
class CapturedImage {
 public:
  virtual ~CapturedImage() = default;
  // Writes the image as a new PNG file of the program's cache and answers its absolute
  // path. Any thread.
  virtual ShellResult<std::string> save() = 0;
};

// The chosen paths; nothing when the user cancelled.
using FileDialogAnswer = std::optional<std::vector<std::string>>;

class ShellOperations {
 public:
  virtual ~ShellOperations() = default;

  virtual ShellResult<void> window_show(const std::string& label) = 0;
  virtual ShellResult<void> window_hide(const std::string& label) = 0;
  virtual ShellResult<void> window_set_focus(const std::string& label) = 0;
  virtual ShellResult<bool> window_is_visible(const std::string& label) = 0;
  virtual ShellResult<WindowSize> window_size(const std::string& label) = 0;
  virtual ShellResult<void> window_set_size(const std::string& label, WindowSize size) = 0;
  virtual ShellResult<WindowPosition> window_position(const std::string& label) = 0;
  virtual ShellResult<void> window_set_position(const std::string& label,
                                                WindowPosition position) = 0;
  virtual ShellResult<void> window_set_always_on_top(const std::string& label, bool on_top) = 0;
  // Creates the window a page may make at run time (only "chat", at "/ui/chat"), hidden;
  // an existing window is left as it is.
  virtual ShellResult<void> window_create(const std::string& label, WindowSize size) = 0;

  virtual ShellResult<void> window_set_state(const std::string& label, WindowState state,
                                             bool on) = 0;
  virtual ShellResult<bool> window_state(const std::string& label, WindowState state) = 0;
  // Centres the window on its own monitor, or with `on_cursor_monitor` on the monitor
  // under the pointer (nothing happens when the pointer is on none).
  virtual ShellResult<void> window_center(const std::string& label, bool on_cursor_monitor) = 0;
  // The monitor under the pointer; nothing when it is on none.
  virtual ShellResult<std::optional<MonitorInfo>> monitor_from_cursor() = 0;

  // What can be captured now: the monitors, or the other programs' visible windows.
  virtual ShellResult<std::vector<CaptureTarget>> capture_targets(CaptureKind kind) = 0;
  // Reads the pixels of one target listed by `capture_targets`. An id that is not (or
  // no longer) listed is an error.
  virtual ShellResult<std::shared_ptr<CapturedImage>> capture(CaptureKind kind, uint64_t id) = 0;

  virtual ShellResult<void> tray_set(const TrayState& state) = 0;
  virtual ShellResult<void> clipboard_write_text(const std::string& text) = 0;
  virtual void file_dialog(const FileDialogOptions& options,
                           std::function<void(FileDialogAnswer)> answer) = 0;
  // The `vimo:` links on the command line of this process's own start.
  virtual std::vector<std::string> start_links() = 0;
  // Ends the program with `code` once the event loop has run the work already queued:
  // windows close and the services stop in order, as for SIGTERM.
  virtual ShellResult<void> process_exit(int code) = 0;
  // Ends the program as `process_exit(0)` does, then starts its executable again (by the
  // path it was started from, so an update installed meanwhile is what starts).
  virtual ShellResult<void> process_restart() = 0;
};

}  // namespace vimo
