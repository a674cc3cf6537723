// SelectionMonitor: the sender of the selection toolbar. It owns the X11 selection
// watcher; when the user has selected text in another program it places the window
// "selection" next to the pointer, shows it and tells the pages ("selection-text",
// {"text": ...}). The window work runs on the main thread; the watcher's thread only
// posts it there. Construct and destroy on the main thread; the main thread, the shell
// operations and the event sink must outlive the monitor.
#pragma once

#include <cstdint>

#include "src/ports/event_sink.h"
#include "src/ports/shell_operations.h"
#include "src/runtime/main_thread.h"
#include "src/selection_monitor/selection_watcher.h"

namespace vimo::selection_monitor {

// The toolbar's height as its page sizes it.
inline constexpr int32_t kToolbarHeight = 32;

// Where the toolbar `window` goes for a selection that ended at the pointer: just below
// the pointer, starting a little to its left, above it when there is no room below, and always
// inside the screen (a window wider or higher than the screen sits at its left or top edge).
WindowPosition toolbar_position(const SelectedText& selected, WindowSize window);

class SelectionMonitor {
 public:
  SelectionMonitor(runtime::MainThread& main_thread, ShellOperations& operations,
                   EventSink& events);

  SelectionWatcher& watcher() { return watcher_; }

 private:
  SelectionWatcher watcher_;
};

}  // namespace vimo::selection_monitor
