/*
 * Builds the server services and brings them up. At start the server list is loaded first, with
 * the default server as fallback, then the tokens on the blocking pool; after both, the servers
 * are offered for registration as search sources and the heartbeat starts. A failed token load is
 * logged and does not stop the start.
 */
#include "src/server/servers.h"

#include "src/runtime/offload.h"
#include "src/server/heartbeat.h"
#include "src/server/server_management.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::setup");

namespace vimo::server {

runtime::Task<void> load_servers_at_start_up(ServerStore& store, runtime::Runtime& runtime) {
  store.load_or_insert_default_server();
  auto load = [&store] { return store.load_servers_token(); };
  std::optional<StoreResult<void>> tokens =
      co_await runtime::run_blocking(runtime, std::move(load));
  // An empty outer optional means no result came back; the inner error is the load's own.
  if (tokens && !*tokens) LOG_ERROR("Failed to load server tokens: {}", tokens->error());
}

Servers::Servers(settings::KvStores& stores, os::CredentialStore& credentials,
                 http::HttpClient& transport, LangHeader lang,
                 search::SearchSourceRegistry& registry, runtime::Runtime& runtime)
    : store(stores, credentials),
      http(store, transport, std::move(lang)),
      sign_out(store, registry, runtime),
      registry(registry),
      runtime(runtime),
      heartbeat(std::make_unique<HeartbeatWorker>(*this)) {}

// Defined here, where heartbeat.h gives the full HeartbeatWorker type that deleting it needs.
Servers::~Servers() = default;

runtime::Task<void> start_servers(Servers& servers) {
  auto load = load_servers_at_start_up(servers.store, servers.runtime);
  co_await std::move(load);
  for (const Server& server : servers.store.get_all_servers()) {
    try_register_server_to_search_source(servers, server);
  }
  servers.heartbeat->start();
}

}  // namespace vimo::server
