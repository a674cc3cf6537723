// The commands that open things: `open` (a search hit's action, open_on_opened.h),
// `shell_open_url` (an address a page opens in the browser: http, https, mailto and tel
// only) and `shell_reveal_item` (a file of the user's shown in the file manager).
// Registered at start-up; the services outlive the command table.
#pragma once

#include "src/dispatch/command_table.h"
#include "src/open/open_on_opened.h"

namespace vimo::open {

void register_open_commands(dispatch::CommandTable& table, const OpenServices& services);

}  // namespace vimo::open
