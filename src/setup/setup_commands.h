// The start-up commands: `backend_setup` and `update_app_lang`. Registered at start-up;
// the services outlive the command table.
#pragma once

#include "src/dispatch/command_table.h"
#include "src/setup/backend_setup.h"

namespace vimo::setup {

void register_setup_commands(dispatch::CommandTable& table, StartupServices services);

}  // namespace vimo::setup
