// The commands that open things: `open` (a search hit's action, open_on_opened.h, carried
// out only when the core handed it out itself, see issued_actions.h),
// `shell_open_url` (an address a page opens in the browser: http, https, mailto and tel
// only) and `shell_reveal_item` (a file of the user's shown in the file manager).
// Registered at start-up; the services outlive the command table.
#pragma once

#include <memory>

#include "src/common/document/issued_actions.h"
#include "src/dispatch/command_table.h"
#include "src/open/open_on_opened.h"

namespace vimo::open {

// `issued` holds the actions `open` may carry out (the search records them).
void register_open_commands(dispatch::CommandTable& table, const OpenServices& services,
                            std::shared_ptr<const common::IssuedActions> issued);

}  // namespace vimo::open
