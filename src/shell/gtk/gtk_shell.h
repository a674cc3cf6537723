// The desktop shell of the program `vimo`: GTK 3 windows on X11, each with a web view
// that shows the embedded interface from the application's own origin, and the command
// bridge over the web view's script message handler (see docs/bridge.md).
//
// Start-up (src/lib/app.cpp) drives it in this order: `open_display` (forces the X11
// backend, starts GTK and the hotkeys), `claim_single_instance` (the application id on
// the session bus; a second start hands its arguments over and exits), `build` (the
// four windows, all hidden, sharing one web process; the tray icon; the `vimo:` link
// handler) and `run_event_loop`, which returns when SIGINT or SIGTERM arrives or the
// tray's Quit is chosen. A close request only hides a window.
//
// A later start of the program hands its command line over: its `vimo:` links go to
// every page as the event "deep-link" (a list of the links); a start without links shows
// the main window at the pointer.
//
// Build it and call every member on the thread that runs `main`; `main_thread()` and
// `events()` may then be used from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/lib/app.h"

namespace vimo::shell {

// Whether the desktop session is a Wayland one (from XDG_SESSION_TYPE and
// WAYLAND_DISPLAY; either may be null).
bool wayland_session(const char* session_type, const char* wayland_display);

class GtkShell final : public DesktopShell {
 public:
  GtkShell();
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  std::optional<std::string> open_display(int& argc, char**& argv) override;
  std::optional<int> claim_single_instance(int argc, char** argv,
                                           std::string_view identifier) override;
  runtime::MainThread& main_thread() override;
  EventSink& events() override;
  WindowHost& windows() override;
  shortcut::HotkeyRegistry* hotkeys() override;
  shortcut::MainWindow* main_window() override;
  ShellOperations* operations() override;
  FileGrants* file_grants() override;
  void build(const AppConfig& config, dispatch::Dispatcher& dispatcher) override;
  bool has_window(std::string_view label) const override;
  int run_event_loop() override;
  bool restart_requested() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vimo::shell
