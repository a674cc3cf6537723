#include "src/selection_monitor/selection_monitor.h"

#include <algorithm>

#include "lib/json/value.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::selection_monitor");

namespace vimo::selection_monitor {
namespace {

constexpr std::string_view kWindow = "selection";
// The gap between the pointer and the toolbar, and how far the toolbar starts left of the
// pointer (its buttons, from the left, come to lie under it whatever its width).
constexpr int32_t kGap = 12;
constexpr int32_t kLead = 24;

// Runs on the main thread.
void show_toolbar(ShellOperations& operations, EventSink& events, const SelectedText& selected) {
  ShellResult<WindowSize> size = operations.window_size(std::string(kWindow));
  WindowSize window{size ? size->width : 0, kToolbarHeight};
  if (auto placed =
          operations.window_set_position(std::string(kWindow), toolbar_position(selected, window));
      !placed) {
    LOG_WARN("cannot place the selection toolbar: {}", placed.error());
  }
  if (auto shown = operations.window_show(std::string(kWindow)); !shown) {
    LOG_WARN("cannot show the selection toolbar: {}", shown.error());
  }
  LOG_DEBUG("text selected in another program: [{}] bytes", selected.text.size());
  events.emit("selection-text", json::Object{{"text", selected.text}});
}

}  // namespace

WindowPosition toolbar_position(const SelectedText& selected, WindowSize window) {
  int32_t x = selected.pointer_x - kLead;
  int32_t y = selected.pointer_y + kGap;
  if (y + window.height > selected.screen_height) y = selected.pointer_y - kGap - window.height;
  x = std::max(0, std::min(x, selected.screen_width - window.width));
  y = std::max(0, std::min(y, selected.screen_height - window.height));
  return {x, y};
}

SelectionMonitor::SelectionMonitor(runtime::MainThread& main_thread, ShellOperations& operations,
                                   EventSink& events)
    : watcher_([&main_thread, &operations, &events](SelectedText selected) {
        main_thread.post([&operations, &events, selected = std::move(selected)] {
          show_toolbar(operations, events, selected);
        });
      }) {}

}  // namespace vimo::selection_monitor
