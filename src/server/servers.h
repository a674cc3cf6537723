// Servers: the server registry's services, owned together by the core's services and built
// once at start-up: the store of servers and tokens, requests by server id, the connector
// and data-source caches, sign-out and offline marking, and the pending sign-ins. Construct and destroy on the
// start-up thread; every member is safe to use from any thread.
#pragma once

#include <memory>

#include "src/server/connectors.h"
#include "src/server/datasources.h"
#include "src/server/http_client.h"
#include "src/server/server_store.h"
#include "src/server/sign_in_requests.h"
#include "src/server/sign_out.h"

namespace vimo::server {

class HeartbeatWorker;

struct Servers {
  // Every reference must outlive this.
  Servers(settings::KvStores& stores, os::CredentialStore& credentials, http::HttpClient& transport,
          LangHeader lang, search::SearchSourceRegistry& registry, runtime::Runtime& runtime);
  ~Servers();
  Servers(const Servers&) = delete;
  Servers& operator=(const Servers&) = delete;

  ServerStore store;
  HttpClient http;
  ConnectorCache connectors;
  DatasourceCache datasources;
  SignOut sign_out;
  // The single sign-ons started and not yet come back.
  SignInRequests sign_in_requests;
  search::SearchSourceRegistry& registry;
  runtime::Runtime& runtime;
  // Declared last: stopped before anything it uses goes.
  std::unique_ptr<HeartbeatWorker> heartbeat;
};

// The servers' part of the back-end set-up: the stored servers (or the built-in one) and
// the stored tokens into the maps; a token failure is logged ("Failed to load server
// tokens: ...") and the program goes on without tokens. The token read runs on the
// blocking pool; resumes on the caller's executor.
runtime::Task<void> load_servers_at_start_up(ServerStore& store, runtime::Runtime& runtime);

// The servers' whole part of the start-up: the load above, every usable server registered
// as a query source, then the heartbeat started.
runtime::Task<void> start_servers(Servers& servers);

}  // namespace vimo::server
