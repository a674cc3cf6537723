// The launch-at-login command: `change_autostart`. Registered at start-up; the port
// outlives the command table.
#pragma once

#include "src/autostart/autostart.h"
#include "src/dispatch/command_table.h"

namespace vimo::autostart {

void register_autostart_commands(dispatch::CommandTable& table, Autostart& autostart);

}  // namespace vimo::autostart
