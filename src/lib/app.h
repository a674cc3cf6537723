// Program entry and start-up.
//
// `app_main` installs the panic hook and runs the application; `run` builds the
// application description, registers the desktop shell's services in their fixed order,
// builds the windows with the command dispatcher and hands the main thread to the
// shell's event loop until the application is told to exit. Main thread only.
//
// The desktop shell is handed in by the program's `main` (the GTK shell in `vimo`), so
// this library does not depend on any window system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vimo {

struct AppConfig;
class EventSink;
class FileGrants;
class ShellOperations;
class WindowHost;
namespace shortcut {
class HotkeyRegistry;
class MainWindow;
}  // namespace shortcut
namespace dispatch {
class Dispatcher;
}
namespace runtime {
class MainThread;
}

// What start-up needs of a desktop shell. Every call happens on the main thread, in the
// order listed; the shell owns its windows, its main thread and its event sink, and
// keeps them alive until it is destroyed.
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // Opens the window system. An error text when it cannot (no display, for instance).
  virtual std::optional<std::string> open_display(int& argc, char**& argv) = 0;
  // The single-instance service. Nothing when this process is the one that runs;
  // otherwise the arguments went to the running instance and the value is the exit code.
  virtual std::optional<int> claim_single_instance(int argc, char** argv,
                                                   std::string_view identifier) = 0;

  virtual runtime::MainThread& main_thread() = 0;
  virtual EventSink& events() = 0;
  // The windows' operations; usable once `build` has made the windows.
  virtual WindowHost& windows() = 0;
  // The hotkeys, the main window the global shortcut toggles and the pages' shell
  // operations, once the display is open; nothing for a shell without them. Their
  // members are used on the main thread once `build` has made the windows.
  virtual shortcut::HotkeyRegistry* hotkeys() { return nullptr; }
  virtual shortcut::MainWindow* main_window() { return nullptr; }
  virtual ShellOperations* operations() { return nullptr; }
  // The local files the shell serves to the pages; nothing when it serves none.
  virtual FileGrants* file_grants() { return nullptr; }

  // Creates the windows of `config`, each loading its route, with the close request
  // that hides, and the command bridge to `dispatcher` (which outlives the event loop).
  virtual void build(const AppConfig& config, dispatch::Dispatcher& dispatcher) = 0;
  virtual bool has_window(std::string_view label) const = 0;

  // Runs the event loop until the application is told to exit; the exit code.
  virtual int run_event_loop() = 0;
  // Whether the program was told to start again once its event loop has ended.
  virtual bool restart_requested() const { return false; }
};

// The process entry; returns the exit code.
int app_main(int argc, char** argv, DesktopShell& shell);

int run(int argc, char** argv, DesktopShell& shell);

}  // namespace vimo
