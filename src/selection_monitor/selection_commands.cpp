#include "src/selection_monitor/selection_commands.h"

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
}

}  // namespace vimo::selection_monitor
