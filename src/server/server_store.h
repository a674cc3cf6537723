// ServerStore: the connected servers and their access tokens, in two maps keyed by server
// id, with their storage between runs: the server list in the settings store under
// `vimo_servers`, the tokens in the credential store (the Secret Service), never in a
// plain file. Tokens an older installation left in the settings store under
// `vimo_server_tokens` are read once and moved into the credential store.
//
// One per program, owned by the core's services. Every member may be called from any
// thread. Each map has its own lock, held only for the map operation; readers get copies.
// The persist functions serialise with themselves (one persist of a map at a time, each
// writing the map as it is when it starts), so an older write can never land after a newer
// one and bring back a removed token. The token functions that reach the credential store
// block on D-Bus: call them from the blocking pool. Log lines and error texts never carry
// an access token.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/os/secret/credential_store.h"
#include "src/server/server.h"
#include "src/settings/kv_store.h"

namespace vimo::server {

inline constexpr std::string_view kServersKey = "vimo_servers";
inline constexpr std::string_view kServerTokensKey = "vimo_server_tokens";
// The credential store entry that holds the token set (a JSON array of token objects).
inline constexpr std::string_view kTokensSecretName = "vimo_server_tokens";

template <class T>
using StoreResult = std::expected<T, std::string>;

class ServerStore {
 public:
  // Both must outlive this.
  ServerStore(settings::KvStores& stores, os::CredentialStore& credentials);

  std::optional<Server> get_server_by_id(std::string_view id) const;
  std::optional<ServerAccessToken> get_server_token(std::string_view id) const;
  // In map order (unordered).
  std::vector<Server> get_all_servers() const;
  // Stores a copy under its id, replacing the record with that id.
  void save_server(Server server);
  std::optional<Server> remove_server_by_id(std::string_view id);
  // Changes the record with this id in place, under the map's lock, so that two changes
  // of one server cannot undo each other; the changed copy, or nothing when there is no
  // such server. `change` must not call back into the store.
  std::optional<Server> update_server(std::string_view id,
                                      const std::function<void(Server&)>& change);

  void save_access_token(ServerAccessToken token);
  // True when the server had a token.
  bool remove_server_token(std::string_view id);

  // Writes the server list to the settings store, with the stored elements the last load
  // could not read appended as they were.
  StoreResult<void> persist_servers();
  // Replaces the stored token set with the token map (blocking). Without a Secret Service
  // this fails and nothing is written anywhere.
  StoreResult<void> persist_servers_token();

  // Reads `vimo_servers` into the map; the records read. An element that cannot be read is
  // logged and skipped, and kept raw for the next persist; the load fails only when no
  // element could be read.
  StoreResult<std::vector<Server>> load_servers();
  // Reads the stored tokens (the older settings key, then the credential store, whose
  // records win) into the token map (blocking).
  StoreResult<void> load_servers_token();
  // The stored servers, or the built-in default server when none can be loaded (it
  // reaches the settings store with the next persist).
  std::vector<Server> load_or_insert_default_server();

 private:
  void set_unreadable(json::Array elements);

  settings::KvStores& stores_;
  os::CredentialStore& credentials_;
  mutable std::shared_mutex servers_mu_;
  std::unordered_map<std::string, Server> servers_;
  json::Array unreadable_servers_;  // guarded by servers_mu_
  mutable std::shared_mutex tokens_mu_;
  std::unordered_map<std::string, ServerAccessToken> tokens_;
  std::mutex persist_servers_mu_;
  std::mutex persist_tokens_mu_;
};

}  // namespace vimo::server
