#include "src/server/server_management.h"

#include "lib/common/error_chain.h"
#include "src/runtime/offload.h"
#include "src/server/server_search_source.h"
#include "src/server/sign_in_requests.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::server::servers");

namespace vimo::server {
namespace {

void trim_trailing_slashes(std::string& text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
}

std::string chain_text(const http::HttpRequestError& error) { return error_chain_to_string(error); }

bool identity_taken(const Servers& s, const std::string& id) {
  return id == kDefaultServerId || s.store.get_server_by_id(id).has_value();
}

}  // namespace

std::string new_server_id() {
  // The first ten bytes of a random UUID: its version and variant bits included.
  std::string uuid = new_request_id();
  std::erase(uuid, '-');
  return uuid.substr(0, 20);
}

void try_register_server_to_search_source(Servers& s, const Server& server) {
  if (!server.enabled) return;
  LOG_TRACE("Server [name: {}, id: {}] is public: {} and available: {}", server.name, server.id,
            server.is_public, server.available);
  if (server.is_public || s.store.get_server_token(server.id)) {
    s.registry.register_source(make_server_search_source(s.http, server));
    return;
  }
  // A server that turned private is searched only once signed in.
  s.registry.remove_source(server.id);
  LOG_DEBUG("Server {} is not public and no token was found", server.id);
}

namespace {

// The rest of an add, once the info reply's text is in.
ManageResult<Server> save_added_server(Servers& s, const std::string& endpoint,
                                       const std::string& text, bool& stale_token) {
  json::Result<Server> parsed = server_from_json_text(text);
  if (!parsed) {
    return std::unexpected("Failed to deserialize the response: " + parsed.error().to_string());
  }

  Server server = std::move(*parsed);
  trim_trailing_slashes(server.endpoint);
  // A server that names no address of its own is reached where the user found it.
  if (server.endpoint.empty()) server.endpoint = endpoint;
  if (server.id.empty()) {
    server.id = new_server_id();
  } else if (identity_taken(s, server.id)) {
    // The id keys the stored token and the registry entry: a newcomer must not take over
    // another server's (or the built-in one's).
    LOG_DEBUG("Vimo server [{}] reports the id [{}] of another server", endpoint, server.id);
    return std::unexpected("This Vimo server claims the id of another server: " + server.id);
  }
  if (server.name.empty()) server.name = "Vimo Server";
  // What the user added is never the built-in server, whatever the reply says.
  server.builtin = false;
  // A token left behind for this id belongs to no server in the list: it goes, so a
  // server added again starts signed out.
  stale_token = s.store.remove_server_token(server.id);
  if (stale_token) LOG_WARN("dropped a stored token of server [{}], which was not in the list", server.id);
  server.available = server.is_public;

  s.store.save_server(server);
  try_register_server_to_search_source(s, server);
  if (StoreResult<void> saved = s.store.persist_servers(); !saved) {
    return std::unexpected("Failed to persist Vimo servers: " + saved.error());
  }
  LOG_DEBUG("Successfully registered server: \"{}\"", endpoint);
  return server;
}

// The rest of a refresh, once the info reply's text is in: the reply merged with what
// only the user and the core decide.
ManageResult<Server> save_refreshed_server(Servers& s, const Server& stored,
                                           const std::string& text) {
  json::Result<Server> parsed = server_from_json_text(text);
  if (!parsed) {
    return std::unexpected("Failed to deserialize the response: " + parsed.error().to_string());
  }

  Server reply = std::move(*parsed);
  trim_trailing_slashes(reply.endpoint);
  bool has_token = s.store.get_server_token(stored.id).has_value();
  // Merged in place, so a switch, sign-in or sign-out made while the request was under
  // way is kept, and a server removed meanwhile stays removed.
  std::optional<Server> merged = s.store.update_server(stored.id, [&](Server& current) {
    Server server = reply;
    server.id = current.id;
    server.builtin = current.builtin;
    server.enabled = current.enabled;
    server.profile = current.profile;
    server.available = current.is_public || has_token;
    if (server.endpoint.empty()) server.endpoint = current.endpoint;
    current = std::move(server);
  });
  if (!merged) return std::unexpected("Server not found.");
  Server server = std::move(*merged);

  try_register_server_to_search_source(s, server);
  if (StoreResult<void> saved = s.store.persist_servers(); !saved) {
    return std::unexpected("Failed to persist servers: " + saved.error());
  }
  return server;
}

}  // namespace

Task<ManageResult<Server>> add_vimo_server(Servers& s, std::string endpoint) {
  s.store.load_or_insert_default_server();
  trim_trailing_slashes(endpoint);
  for (const Server& stored : s.store.get_all_servers()) {
    if (stored.endpoint == endpoint) {
      LOG_DEBUG("trying to register a Vimo server [{}] that has already been registered",
                endpoint);
      co_return std::unexpected("This Vimo server has already been registered.");
    }
  }

  http::RawRequest info{http::Method::kGet, endpoint + "/provider/_info"};
  auto send = s.http.send_raw_request(std::move(info));
  http::HttpResult<HttpResponse> response = co_await std::move(send);
  if (!response) {
    co_return std::unexpected("Failed to send request to the server: " +
                              response.error().to_string());
  }
  LOG_DEBUG("Get provider info response: status {}", response->status);
  if (response->status != 200) {
    LOG_DEBUG("trying to register a Vimo server [{}] that is possibly down", endpoint);
    co_return std::unexpected("This Vimo server is possibly down");
  }
  auto read = http::get_response_body_text(std::move(*response));
  http::HttpResult<std::string> text = co_await std::move(read);
  if (!text) co_return std::unexpected(chain_text(text.error()));
  bool stale_token = false;
  ManageResult<Server> added = save_added_server(s, endpoint, *text, stale_token);
  if (added && stale_token) {
    auto persist = [&store = s.store] { return store.persist_servers_token(); };
    std::optional<StoreResult<void>> written =
        co_await runtime::run_blocking(s.runtime, std::move(persist));
    if (!written) co_return std::unexpected("the server tokens were not written");
    if (!*written) co_return std::unexpected(std::move(written->error()));
  }
  co_return added;
}

Task<ManageResult<Server>> refresh_vimo_server_info_impl(Servers& s, std::string id) {
  std::optional<Server> stored = s.store.get_server_by_id(id);
  if (!stored) co_return std::unexpected("Server not found.");

  auto send = s.http.get(id, "/provider/_info", std::nullopt);
  http::HttpResult<HttpResponse> response = co_await std::move(send);
  if (!response) {
    auto mark = s.sign_out.mark_server_as_offline(id);
    co_await std::move(mark);
    co_return std::unexpected(chain_text(response.error()));
  }
  if (response->status < 200 || response->status > 299) {
    std::uint16_t status = response->status;
    auto mark = s.sign_out.mark_server_as_offline(id);
    co_await std::move(mark);
    co_return std::unexpected("Request failed with status: " + http::status_with_reason(status));
  }
  auto read = http::get_response_body_text(std::move(*response));
  http::HttpResult<std::string> text = co_await std::move(read);
  if (!text) co_return std::unexpected(chain_text(text.error()));
  ManageResult<Server> saved = save_refreshed_server(s, *stored, *text);
  if (!saved) co_return saved;
  auto connectors = fetch_connectors(s.http, s.connectors, id);
  co_await std::move(connectors);
  auto datasources = fetch_datasources(s.http, s.datasources, id, std::nullopt);
  co_await std::move(datasources);
  co_return saved;
}

Task<void> refresh_all_vimo_server_info(Servers& s) {
  for (const Server& server : s.store.get_all_servers()) {
    auto refresh = refresh_vimo_server_info_impl(s, server.id);
    co_await std::move(refresh);
  }
}

Task<ManageResult<std::string>> list_vimo_servers(Servers& s) {
  auto refresh = refresh_all_vimo_server_info(s);
  co_await std::move(refresh);
  co_return servers_to_json_text(s.store.get_all_servers());
}

ManageResult<void> enable_server(Servers& s, const std::string& id) {
  std::optional<Server> server =
      s.store.update_server(id, [](Server& record) { record.enabled = true; });
  if (!server) return std::unexpected("No Vimo server with the id " + id);
  try_register_server_to_search_source(s, *server);
  return s.store.persist_servers();
}

ManageResult<void> disable_server(Servers& s, const std::string& id) {
  if (!s.store.get_server_by_id(id)) return std::unexpected("No Vimo server with the id " + id);
  // Out of the search before the record says so, so the heartbeat never meets a registered
  // source of a disabled server it would have to explain.
  s.registry.remove_source(id);
  if (!s.store.update_server(id, [](Server& record) { record.enabled = false; })) {
    return std::unexpected("No Vimo server with the id " + id);
  }
  return s.store.persist_servers();
}

Task<ManageResult<void>> remove_vimo_server(Servers& s, std::string id) {
  s.registry.remove_source(id);
  std::optional<Server> removed = s.store.remove_server_by_id(id);
  if (!removed) co_return std::unexpected("No Vimo server with the id " + id);
  if (StoreResult<void> saved = s.store.persist_servers(); !saved) {
    co_return std::unexpected(std::move(saved.error()));
  }
  // Whatever the server was, its token goes with it.
  if (!s.store.remove_server_token(id)) co_return ManageResult<void>{};
  auto persist = [&store = s.store] { return store.persist_servers_token(); };
  std::optional<StoreResult<void>> written =
      co_await runtime::run_blocking(s.runtime, std::move(persist));
  if (!written) co_return std::unexpected("the server tokens were not written");
  if (!*written) co_return std::unexpected(std::move(written->error()));
  co_return ManageResult<void>{};
}

}  // namespace vimo::server
