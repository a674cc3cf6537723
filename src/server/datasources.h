// Data sources and tool servers: the collections a server searches (published under its
// `/datasource/_search`) and the tool servers it offers (`/mcp_server/_search`), both as
// `DataSource` records naming their connector; the fetches, and the cache of the data
// sources last fetched from each server.
//
// The cache is owned with the server store by the core's services; every member may be
// called from any thread (its lock is held only for map operations, never across a
// request). The fetches resume on the awaiting task's executor.
#pragma once

#include <expected>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/json/error.h"
#include "lib/json/value.h"
#include "src/server/connectors.h"

namespace vimo::server {

struct ConnectorConfig {
  std::optional<std::string> id;
  std::optional<json::Value> config;  // written back as read
  friend bool operator==(const ConnectorConfig&, const ConnectorConfig&) = default;
};

struct DataSource {
  std::string id;
  std::optional<std::string> icon;
  std::optional<std::string> created;
  std::optional<std::string> updated;
  std::optional<std::string> type;
  std::optional<std::string> name;
  std::optional<ConnectorConfig> connector;
  std::optional<Connector> connector_info;
  friend bool operator==(const DataSource&, const DataSource&) = default;
};

json::Result<DataSource> datasource_from_json_text(std::string_view text);
std::string datasources_to_json_text(const std::vector<DataSource>& datasources);

// The data sources last fetched from each server: server id -> data source id -> record.
class DatasourceCache {
 public:
  void save_datasources_to_cache(const std::string& server_id,
                                 const std::vector<DataSource>& datasources);
  void replace_all(
      std::unordered_map<std::string, std::unordered_map<std::string, DataSource>> all);
  // A copy of the server's entry, nothing when it has none.
  std::optional<std::unordered_map<std::string, DataSource>> entry(const std::string& id) const;
  std::size_t size() const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::unordered_map<std::string, DataSource>> cache_;
};

using DatasourceResult = std::expected<std::vector<DataSource>, std::string>;

// POST /datasource/_search with `query_params` and no body; the list is also stored in
// `cache` as the server's entry. Failure texts: "Error fetching datasource: " and the
// request error, the status check's text, or the reading error of the reply.
Task<DatasourceResult> fetch_datasources(HttpClient& client, DatasourceCache& cache,
                                         std::string server_id, QueryParams query_params);

// POST /mcp_server/_search: the server's tool servers (not cached; same failure texts).
Task<DatasourceResult> mcp_server_search(HttpClient& client, std::string server_id,
                                         QueryParams query_params);

// Rebuilds the cache over every enabled server, one after another: each data source whose
// connector (named by `connector.id`) is in `connectors` carries it in `connector_info`;
// the others are left out. A server whose fetch fails gets an empty entry. Never fails.
Task<void> refresh_all_datasources(HttpClient& client, const ConnectorCache& connectors,
                                   DatasourceCache& cache);

}  // namespace vimo::server
