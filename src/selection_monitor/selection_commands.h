// The text-selection toolbar's switch: `set_selection_enabled` stores the flag and tells
// every page ("selection-enabled"), `get_selection_enabled` reads it. Both run on the
// main thread. The services outlive the command table.
#pragma once

#include <atomic>

#include "src/dispatch/command_table.h"
#include "src/ports/event_sink.h"

namespace vimo::selection_monitor {

struct SelectionServices {
  // Whether the interface's text-selection toolbar is switched on.
  std::atomic<bool>& enabled;
  EventSink& events;
};

void register_selection_commands(dispatch::CommandTable& table, SelectionServices services);

}  // namespace vimo::selection_monitor
