// The commands of the applications source: the application list of the settings
// window, the search folders, re-indexing and an application file's metadata.
#pragma once

#include "src/dispatch/command_table.h"
#include "src/extension/built_in/applications/applications.h"

namespace vimo::extension::applications {

void register_application_commands(dispatch::CommandTable& table, ApplicationServices services);

}  // namespace vimo::extension::applications
