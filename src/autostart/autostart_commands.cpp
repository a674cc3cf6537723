/*
 * Offers the user's switch and the state of the system's entry as commands, each running a short
 * coroutine that turns a failure into error text.
 */
#include "src/autostart/autostart_commands.h"

namespace vimo::autostart {
namespace {

runtime::Task<dispatch::HandlerResult> change(Autostart& autostart, bool open) {
  Result<void> changed = change_autostart(autostart, open);
  if (!changed) co_return dispatch::error_text(changed.error().to_string());
  co_return json::Value(nullptr);
}

// Reads the system's entry and not the record, so the two can differ until the next start repairs
// them.
runtime::Task<dispatch::HandlerResult> is_enabled(Autostart& autostart) {
  Result<bool> enabled = autostart.is_enabled();
  if (!enabled) co_return dispatch::error_text(enabled.error().to_string());
  co_return json::Value(*enabled);
}

}  // namespace

void register_autostart_commands(dispatch::CommandTable& table, Autostart& autostart) {
  // The port is captured by reference, while `open` is read out before the coroutine exists and
  // passed by value.
  table.add_async("change_autostart", [&autostart](dispatch::CommandArgs& args) {
    bool open = args.get<bool>("open");
    return change(autostart, open);
  });
  table.add_async("shell_autostart_is_enabled",
                  [&autostart](dispatch::CommandArgs&) { return is_enabled(autostart); });
}

}  // namespace vimo::autostart
