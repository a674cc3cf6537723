// How the federated search reacts to a server that failed a search: a server that rejected
// its token (401) is signed out, one that answered another failed status is marked offline.
// The server registry implements this interface; until it exists, `NoServers` stands in.
//
// Both operations are awaited by the search that saw the failure, on its own executor;
// implementations may be called from several searches at once.
#pragma once

#include <expected>
#include <string>

#include "src/runtime/runtime.h"

namespace vimo::search {

class ServerFailureHandler {
 public:
  virtual ~ServerFailureHandler() = default;
  // Signs the server with this id out; an error text when that fails.
  virtual runtime::Task<std::expected<void, std::string>> logout_server(std::string id) = 0;
  // Marks the server with this id offline; for an id that names no server it only logs.
  virtual runtime::Task<void> mark_server_as_offline(std::string id) = 0;
};

// No servers are known: both operations only log a warning.
class NoServers : public ServerFailureHandler {
 public:
  runtime::Task<std::expected<void, std::string>> logout_server(std::string id) override;
  runtime::Task<void> mark_server_as_offline(std::string id) override;
};


}  // namespace vimo::search
