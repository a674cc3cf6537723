// The text-selection toolbar's switch: `set_selection_enabled` stores the flag, starts or
// stops watching the selection (when the shell watches one) and tells every page
// ("selection-enabled"); `get_selection_enabled` reads it. `get_selection_store` and
// `set_selection_store` keep the pages' toolbar settings (selection_store.h). All run on
// the main thread. The services outlive the command table.
#pragma once

#include <atomic>

#include "src/dispatch/command_table.h"
#include "src/ports/event_sink.h"
#include "src/selection_monitor/selection_watcher.h"
#include "src/settings/kv_store.h"

namespace vimo::selection_monitor {

struct SelectionServices {
  // Whether the interface's text-selection toolbar is switched on.
  std::atomic<bool>& enabled;
  EventSink& events;
  settings::KvStores& stores;
  // What the switch turns on and off; none in a shell that watches no selection.
  SelectionWatcher* watcher = nullptr;
};

void register_selection_commands(dispatch::CommandTable& table, SelectionServices services);

}  // namespace vimo::selection_monitor
