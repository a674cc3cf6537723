// The main window (label "main", the search box) as the global shortcut drives it:
// shown on the monitor under the mouse pointer, hidden, or toggled between the two.
//
// MainWindowPort is what the desktop shell offers for the window; MainWindow holds the
// placement rule and the name of the monitor the window was last moved to. Showing on
// the monitor where the window already is leaves it where it is (where the user may
// have dragged it); on another monitor it is centred horizontally and placed as if 590
// pixels high. Every failure of a window operation is logged, never reported: showing
// and hiding do not fail their caller.
//
// Both live on the main thread (REQUIRES: every member called there).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "src/ports/event_sink.h"
#include "src/ports/window_host.h"

namespace vimo::shortcut {

struct Monitor {
  std::optional<std::string> name;
  ScreenRect area;  // physical pixels
};

class MainWindowPort {
 public:
  virtual ~MainWindowPort() = default;
  virtual bool is_visible() = 0;
  virtual double scale_factor() = 0;
  // The mouse pointer's position on the screen, physical pixels.
  virtual std::pair<int32_t, int32_t> cursor_position() = 0;
  // The monitor holding the point (logical pixels); nothing when none does.
  virtual std::expected<std::optional<Monitor>, std::string> monitor_at(double x, double y) = 0;
  // The window's size with its frame, physical pixels.
  virtual std::expected<std::pair<int32_t, int32_t>, std::string> outer_size() = 0;
  virtual std::expected<void, std::string> set_position(int32_t x, int32_t y) = 0;
  // Shows the window, restores it when minimised and gives it the keyboard focus.
  virtual void show_and_focus() = 0;
  virtual void hide() = 0;
};

// The main window is placed as if it had its full height, whatever its current one.
inline constexpr int32_t kMainWindowPlacementHeight = 590;

class MainWindow {
 public:
  // `port` and `events` outlive this object.
  MainWindow(MainWindowPort& port, EventSink& events) : port_(port), events_(events) {}

  // Places the window on the monitor under the pointer (see above), shows and focuses
  // it, and emits "show-vimo" with a null payload.
  void show_at_cursor();
  void hide();
  // Hides a visible window, shows a hidden one at the pointer.
  void toggle();

 private:
  void move_to(const Monitor& monitor);

  MainWindowPort& port_;
  EventSink& events_;
  std::optional<std::string> last_monitor_name_;
};

}  // namespace vimo::shortcut
