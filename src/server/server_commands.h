// The commands of the server registry built so far: `get_connectors_by_server`,
// `datasource_search`, `mcp_server_search`, `get_app_search_source` and the management
// commands (add, refresh, list, enable, disable, remove, log out), and sign-in:
// `start_sso_sign_in` {serverId} answers {requestId, url} (the page opens `url` in the
// browser and keeps `requestId` for the callback), `handle_sso_callback`, the profile and
// the server's settings. Registered at
// start-up; the services outlive the command table.
#pragma once

#include "src/dispatch/command_table.h"
#include "src/server/servers.h"

namespace vimo::server {

void register_server_commands(dispatch::CommandTable& table, Servers& servers);

}  // namespace vimo::server
