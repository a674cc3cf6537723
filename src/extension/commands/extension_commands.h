// The extension commands: what the page asks of an extension record (its open action,
// whether it runs here, a quicklink's arguments), and the management commands whose work
// is not built yet. Registered at start-up.
#pragma once

#include "src/dispatch/command_table.h"

namespace vimo::extension {

void register_extension_commands(dispatch::CommandTable& table);

}  // namespace vimo::extension
