// Managing the connected servers: adding one by its address, refreshing what the core knows
// of it from its `/provider/_info` reply, switching it on and off, removing it, and keeping
// the query-source registry in step (a server is searchable when it is enabled and public
// or signed in).
//
// A server's identity is fixed when it is added: an id the server reports that is already
// taken (by another server or the built-in one) refuses the add, and a refresh never
// changes the id. Every operation runs on the awaiting task's executor and takes the
// store's and the registry's locks only for each step, never across a request; commands,
// the federated search and the heartbeat may run them at once.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "src/server/servers.h"

namespace vimo::server {

template <class T>
using ManageResult = std::expected<T, std::string>;

// The record as stored, or why not ("This Vimo server has already been registered.",
// "This Vimo server is possibly down", ...). Nothing is stored on failure.
Task<ManageResult<Server>> add_vimo_server(Servers& servers, std::string endpoint);

// Refreshes one server from its info reply; a failed request or status marks it offline.
Task<ManageResult<Server>> refresh_vimo_server_info_impl(Servers& servers, std::string id);

// Refreshes every server, one after another; failures are absorbed.
Task<void> refresh_all_vimo_server_info(Servers& servers);

// Registers the server's query source when it is enabled and public or has a token; an
// enabled server that is neither (it turned private) has its source removed.
void try_register_server_to_search_source(Servers& servers, const Server& server);

// Every stored server after a refresh of all, as a JSON array text.
Task<ManageResult<std::string>> list_vimo_servers(Servers& servers);

// The switches and the removal. An unknown id or a failed write is an error text; the
// change in memory stays when only the write failed.
ManageResult<void> enable_server(Servers& servers, const std::string& id);
ManageResult<void> disable_server(Servers& servers, const std::string& id);
// The token goes with a server that is not public (written to the credential store:
// blocking, run on the blocking pool).
Task<ManageResult<void>> remove_vimo_server(Servers& servers, std::string id);

// A new server id: 20 lower-case hexadecimal digits from a random (version 4) UUID.
std::string new_server_id();

}  // namespace vimo::server
