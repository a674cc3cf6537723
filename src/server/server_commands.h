// The commands of the server registry built so far: `get_connectors_by_server`,
// `datasource_search`, `mcp_server_search`, `get_app_search_source` and the management
// commands (add, refresh, list, enable, disable, remove, log out). Registered at
// start-up; the services outlive the command table.
#pragma once

#include "src/dispatch/command_table.h"
#include "src/server/servers.h"

namespace vimo::server {

void register_server_commands(dispatch::CommandTable& table, Servers& servers);

}  // namespace vimo::server
