/*
 * Turns connectors to and from JSON, fetches them from servers and keeps the last fetched ones per
 * server. A fetch goes through the HTTP client, the status check and the reply parser, and reaches
 * the cache only if all three succeed. Readers share the cache's lock, while writers take it
 * exclusively for a single map operation.
 */
#include "src/server/connectors.h"

#include "src/server/internal/connector_json.h"
#include "src/server/internal/parse_search_response.h"

namespace vimo::server {

json::Result<Connector> connector_from_json_text(std::string_view text) {
  return json::from_text<Connector>(text);
}

std::string connector_to_json_text(const Connector& connector) { return json::to_text(connector); }

std::string connectors_to_json_text(const std::vector<Connector>& connectors) {
  return json::to_text(connectors);
}

void ConnectorCache::save_connectors_to_cache(const std::string& server_id,
                                              const std::vector<Connector>& connectors) {
  std::unordered_map<std::string, Connector> entry;
  // The copy is built before the lock is taken, so readers are not held up by it.
  for (const Connector& c : connectors) entry.insert_or_assign(c.id, c);
  std::unique_lock lock(mu_);
  cache_.insert_or_assign(server_id, std::move(entry));
}

std::optional<Connector> ConnectorCache::get_connector_by_id(std::string_view server_id,
                                                             std::string_view key) const {
  std::shared_lock lock(mu_);
  auto server = cache_.find(std::string(server_id));
  if (server == cache_.end()) return std::nullopt;
  auto it = server->second.find(std::string(key));
  if (it == server->second.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released and the entry is replaced.
  return it->second;
}

void ConnectorCache::replace_all(
    std::unordered_map<std::string, std::unordered_map<std::string, Connector>> all) {
  std::unique_lock lock(mu_);
  cache_ = std::move(all);
}

// The order is that of the hash map, so callers must not rely on it.
std::vector<std::string> ConnectorCache::server_ids() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  for (const auto& [id, entry] : cache_) out.push_back(id);
  return out;
}

Task<std::expected<std::vector<Connector>, std::string>> fetch_connectors(HttpClient& client,
                                                                          ConnectorCache& cache,
                                                                          std::string server_id) {
  auto response = co_await client.get(server_id, "/connector/_search", std::nullopt);
  if (!response)
    co_return std::unexpected("Error fetching connector: " + response.error().to_string());
  if (auto ok = http::check_response_status(*response); !ok) co_return std::unexpected(ok.error());
  auto connectors = co_await detail::parse_search_response<Connector>(std::move(*response));
  if (!connectors) co_return std::unexpected(std::move(connectors).error());
  // Reached on success alone: a failed fetch leaves the server's earlier entry in place.
  cache.save_connectors_to_cache(server_id, *connectors);
  co_return std::move(*connectors);
}

// Each successful fetch already updates its server's entry, so readers see new data during the
// refresh. The final replacement drops servers that are disabled or no longer listed and empties
// the entries of those that failed.
Task<void> refresh_all_connectors(HttpClient& client, ConnectorCache& cache) {
  std::unordered_map<std::string, std::unordered_map<std::string, Connector>> all;
  for (const Server& server : client.store().get_all_servers()) {
    if (!server.enabled) continue;
    auto fetch = fetch_connectors(client, cache, server.id);
    auto connectors = co_await std::move(fetch);
    std::unordered_map<std::string, Connector> entry;
    if (connectors) {
      for (Connector& c : *connectors) {
        // Copied first, so that the key does not depend on a record being moved from.
        std::string id = c.id;
        entry.insert_or_assign(std::move(id), std::move(c));
      }
    }
    all.insert_or_assign(server.id, std::move(entry));
  }
  cache.replace_all(std::move(all));
}

}  // namespace vimo::server
