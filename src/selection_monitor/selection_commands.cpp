/*
 * Registers the toolbar's commands, which answer within the call. The setters first check their
 * argument, then change the shared state, then emit an event to the pages, so a rejected argument
 * changes nothing and is announced to nobody. The enabled flag lives in a shared atomic; the
 * commands here do not copy it to or from the `selectionEnabled` entry of the stored settings.
 */
#include "src/selection_monitor/selection_commands.h"

#include "src/selection_monitor/selection_store.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::selection_monitor");

namespace vimo::selection_monitor {

void register_selection_commands(dispatch::CommandTable& table, SelectionServices s) {
  table.add_immediate("set_selection_enabled",
                      [s](dispatch::CommandArgs& args) -> dispatch::HandlerResult {
                        bool enabled = args.get<bool>("enabled");
                        if (!args.ok()) return args.failure();
                        s.enabled = enabled;
                        LOG_INFO("selection monitoring toggled: enabled={}", enabled);
                        if (s.watcher != nullptr) {
                          // A watcher that cannot be switched is only logged: the flag keeps its
                          // new value and the event still goes out.
                          if (auto watching = s.watcher->set_enabled(enabled); !watching) {
                            LOG_WARN("cannot watch the text selection: {}", watching.error());
                          }
                        }
                        s.events.emit("selection-enabled", json::Object{{"enabled", enabled}});
                        return json::Value(nullptr);
                      });
  table.add_immediate("get_selection_enabled", [s](dispatch::CommandArgs&) {
    return dispatch::HandlerResult(json::Value(s.enabled.load()));
  });
  table.add_immediate("get_selection_store",
                      [s](dispatch::CommandArgs&) -> dispatch::HandlerResult {
                        // Gives null when nothing usable is stored; only a store that cannot be
                        // opened is an error.
                        auto state = read_selection_state(s.stores);
                        if (!state) return dispatch::error_text(std::move(state.error()));
                        return std::move(*state);
                      });
  // Every window is told of the new state ("change-selection-store"), so the toolbar
  // follows what another window changed.
  table.add_immediate(
      "set_selection_store", [s](dispatch::CommandArgs& args) -> dispatch::HandlerResult {
        auto given = args.get<json::Object>("state");
        if (!args.ok()) return args.failure();
        auto stored = write_selection_state(s.stores, json::Value(std::move(given)));
        if (!stored) return dispatch::error_text(std::move(stored.error()));
        // Sends the checked state that was stored, not the one given, so pages do not see entries
        // the check dropped.
        s.events.emit("change-selection-store", std::move(*stored));
        return json::Value(nullptr);
      });
}

}  // namespace vimo::selection_monitor
