/*
 * Shows, places and hides the main window through its port. Showing looks up the monitor under the
 * pointer and moves the window only when that monitor's name is absent or differs from the last
 * one recorded. Whatever the lookup or the move gives, the window is then shown and the event
 * emitted.
 */
#include "src/shortcut/main_window.h"

#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib");

namespace vimo::shortcut {

void MainWindow::show_at_cursor() {
  double scale = port_.scale_factor();
  // Written as a negation so that NaN falls back to 1 along with zero and negative scales, before
  // the divisions below.
  if (!(scale > 0)) scale = 1;
  auto [x, y] = port_.cursor_position();
  auto monitor = port_.monitor_at(x / scale, y / scale);
  if (!monitor) {
    LOG_ERROR("Failed to get monitor from point: {}", monitor.error());
  } else if (!*monitor) {
    LOG_ERROR("No monitor found at the specified point");
  } else if ((*monitor)->name && (*monitor)->name == last_monitor_name_) {
    LOG_DEBUG("Currently on the same monitor");
  } else {
    move_to(**monitor);
  }
  port_.show_and_focus();
  events_.emit("show-vimo", json::Value(nullptr));
}

void MainWindow::move_to(const Monitor& monitor) {
  auto size = port_.outer_size();
  if (!size) {
    LOG_ERROR("Failed to get window size: {}", size.error());
    return;
  }
  auto [x, y] = centered_position(monitor.area, size->first, kMainWindowPlacementHeight);
  if (auto moved = port_.set_position(x, y); !moved) {
    LOG_ERROR("Failed to move window: {}", moved.error());
  }
  if (monitor.name) {
    LOG_DEBUG("Window moved to monitor: {}", *monitor.name);
    last_monitor_name_ = monitor.name;
  }
}

void MainWindow::hide() {
  port_.hide();
  LOG_DEBUG("Window successfully hidden.");
}

void MainWindow::toggle() {
  if (port_.is_visible()) {
    hide();
  } else {
    show_at_cursor();
  }
}

}  // namespace vimo::shortcut
