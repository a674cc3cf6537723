// The launch-at-login commands: `change_autostart` {open} (the user's switch) and
// `shell_autostart_is_enabled` (whether the system's entry is on: the settings window's
// switch shows it). Registered at start-up; the port outlives the command table.
#pragma once

#include "src/autostart/autostart.h"
#include "src/dispatch/command_table.h"

namespace vimo::autostart {

void register_autostart_commands(dispatch::CommandTable& table, Autostart& autostart);

}  // namespace vimo::autostart
