// The GTK shell's windows and what the core and the pages do with them: the window
// operations of the core's commands (WindowHost), the main window as the global shortcut
// drives it (MainWindowPort), and the pages' shell operations (ShellOperations).
//
// Private to the GTK shell. Everything here lives and runs on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/ports/shell_operations.h"
#include "src/ports/window_host.h"
#include "src/runtime/runtime.h"
#include "src/shell/gtk/app_window.h"
#include "src/shell/gtk/screen_capture.h"
#include "src/shortcut/main_window.h"

namespace vimo::shell {

class Tray;

// The windows of the program, in creation order; events reach each of them.
struct ShellWindows {
  std::vector<std::unique_ptr<AppWindow>> list;
  std::optional<WindowLinks> links;  // set once the shell is built

  AppWindow* find(std::string_view label);
  // Creates a window; it shares the web process of the first one.
  AppWindow& create(const WindowConfig& config);
};

class GtkWindowHost final : public WindowHost {
 public:
  explicit GtkWindowHost(ShellWindows& windows) : windows_(windows) {}
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void resize_height_and_center(std::string_view label, int32_t height,
                                int32_t placement_height) override;

 private:
  AppWindow& get(std::string_view label);
  ShellWindows& windows_;
};

class GtkMainWindowPort final : public shortcut::MainWindowPort {
 public:
  // `event_time` gives the X server time of the hotkey press being answered (0: none).
  GtkMainWindowPort(ShellWindows& windows, std::function<unsigned long()> event_time)
      : windows_(windows), event_time_(std::move(event_time)) {}

  bool is_visible() override;
  double scale_factor() override;
  std::pair<int32_t, int32_t> cursor_position() override;
  std::expected<std::optional<shortcut::Monitor>, std::string> monitor_at(double x,
                                                                          double y) override;
  std::expected<std::pair<int32_t, int32_t>, std::string> outer_size() override;
  std::expected<void, std::string> set_position(int32_t x, int32_t y) override;
  void show_and_focus() override;
  void hide() override;

 private:
  AppWindow& main();
  ShellWindows& windows_;
  std::function<unsigned long()> event_time_;
};

class GtkShellOperations final : public ShellOperations {
 public:
  GtkShellOperations(ShellWindows& windows, std::vector<std::string> start_links)
      : windows_(windows), start_links_(std::move(start_links)) {}

  void set_tray(Tray* tray) { tray_ = tray; }
  // Where captures go; the captures of earlier runs there are removed on `runtime`'s
  // blocking pool.
  void set_capture_folder(std::filesystem::path folder, runtime::Runtime& runtime);

  ShellResult<void> window_show(const std::string& label) override;
  ShellResult<void> window_hide(const std::string& label) override;
  ShellResult<void> window_set_focus(const std::string& label) override;
  ShellResult<bool> window_is_visible(const std::string& label) override;
  ShellResult<WindowSize> window_size(const std::string& label) override;
  ShellResult<void> window_set_size(const std::string& label, WindowSize size) override;
  ShellResult<WindowPosition> window_position(const std::string& label) override;
  ShellResult<void> window_set_position(const std::string& label, WindowPosition position) override;
  ShellResult<void> window_set_always_on_top(const std::string& label, bool on_top) override;
  ShellResult<void> window_create(const std::string& label, WindowSize size) override;
  ShellResult<void> window_set_state(const std::string& label, WindowState state, bool on) override;
  ShellResult<bool> window_state(const std::string& label, WindowState state) override;
  ShellResult<void> window_center(const std::string& label, bool on_cursor_monitor) override;
  ShellResult<std::optional<MonitorInfo>> monitor_from_cursor() override;
  ShellResult<std::vector<CaptureTarget>> capture_targets(CaptureKind kind) override;
  ShellResult<std::shared_ptr<CapturedImage>> capture(CaptureKind kind, uint64_t id) override;
  ShellResult<void> tray_set(const TrayState& state) override;
  ShellResult<void> clipboard_write_text(const std::string& text) override;
  void file_dialog(const FileDialogOptions& options,
                   std::function<void(FileDialogAnswer)> answer) override;
  std::vector<std::string> start_links() override { return start_links_; }
  ShellResult<void> process_exit(int code) override;
  ShellResult<void> process_restart() override;

  // The code a page asked the program to end with; 0 when none did.
  int exit_code() const { return exit_code_; }
  // Whether a page asked the program to start again once it has ended.
  bool restart_requested() const { return restart_requested_; }

 private:
  ShellResult<AppWindow*> get(const std::string& label);
  ShellWindows& windows_;
  std::vector<std::string> start_links_;
  Tray* tray_ = nullptr;
  std::optional<ScreenCapture> capture_;
  int exit_code_ = 0;
  bool restart_requested_ = false;
};

}  // namespace vimo::shell
