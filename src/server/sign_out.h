// Taking a server out of the search: signing the user out of it (`logout_server`) and
// marking it offline after a failed check (`mark_server_as_offline`). The federated search
// calls both through search::ServerFailureHandler (401: sign out; another failed status:
// offline); the server commands call `logout_server`.
//
// Each record change happens in place under the server map's lock, so a sign-out and an
// offline marking of the same server at the same time both take effect (neither brings
// back what the other removed); the token is removed from the map before the token set is
// written, and the writes are ordered, so a removed token never comes back. A request
// already under way keeps the token it was sent with.
//
// Owned by the core's services; any task may call both at once. Both resume on the
// awaiting task's executor; the token write runs on the blocking pool.
#pragma once

#include <expected>
#include <string>

#include "src/runtime/runtime.h"
#include "src/search/registry.h"
#include "src/search/server_failures.h"
#include "src/server/server_store.h"

namespace vimo::server {

class SignOut final : public search::ServerFailureHandler {
 public:
  // All three must outlive this.
  SignOut(ServerStore& store, search::SearchSourceRegistry& registry, runtime::Runtime& runtime);

  // Drops the profile; a server that is not public becomes unavailable, loses its token
  // (written to the credential store) and leaves the registry. Error texts for an unknown
  // id, for a failed write, and for a token that is missing (not public) or present
  // (public) against the server's kind.
  runtime::Task<std::expected<void, std::string>> logout_server(std::string id) override;
  // `available` false, `health` dropped, out of the registry; nothing is written (the
  // next write of the list carries it). An unknown id only logs a warning.
  runtime::Task<void> mark_server_as_offline(std::string id) override;

 private:
  ServerStore& store_;
  search::SearchSourceRegistry& registry_;
  runtime::Runtime& runtime_;
};

}  // namespace vimo::server
