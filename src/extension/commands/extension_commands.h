// The extension commands: what the page asks of an extension record (its open action,
// whether it runs here, a quicklink's arguments), and the management of the installed and
// built-in extensions (list_extensions, enable_extension, disable_extension,
// set_extension_alias, register_extension_hotkey, unregister_extension_hotkey,
// is_extension_enabled, open_third_party_extension; management.h). Registered at start-up;
// the services outlive the command table.
#pragma once

#include "src/dispatch/command_table.h"
#include "src/extension/management/services.h"

namespace vimo::extension {

void register_extension_commands(dispatch::CommandTable& table,
                                 const management::ExtensionServices& services);

}  // namespace vimo::extension
