#include "src/autostart/autostart_commands.h"

namespace vimo::autostart {
namespace {

runtime::Task<dispatch::HandlerResult> change(Autostart& autostart, bool open) {
  Result<void> changed = change_autostart(autostart, open);
  if (!changed) co_return dispatch::error_text(changed.error().to_string());
  co_return json::Value(nullptr);
}

}  // namespace

void register_autostart_commands(dispatch::CommandTable& table, Autostart& autostart) {
  table.add_async("change_autostart", [&autostart](dispatch::CommandArgs& args) {
    bool open = args.get<bool>("open");
    return change(autostart, open);
  });
}

}  // namespace vimo::autostart
