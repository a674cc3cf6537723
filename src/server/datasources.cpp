/*
 * Fetches data sources and tool servers, which share one record type and one request routine, and
 * caches the data sources per server. A single fetch stores the records as the server sent them.
 * The full refresh also joins them with the connector cache and then swaps in the result as a
 * whole. The connectors should therefore be refreshed first, since sources whose connector is not
 * cached are dropped.
 */
#include "src/server/datasources.h"

#include "src/server/internal/connector_json.h"
#include "src/server/internal/parse_search_response.h"

namespace vimo::server {

// The parameter carries no data: its type selects the overload, which ties JSON keys to members.
constexpr auto json_record(std::type_identity<ConnectorConfig>) {
  return json::record<ConnectorConfig>("struct ConnectorConfig",
                                       json::field("id", &ConnectorConfig::id),
                                       json::field("config", &ConnectorConfig::config));
}

constexpr auto json_record(std::type_identity<DataSource>) {
  using R = DataSource;
  using json::field;
  return json::record<R>("struct DataSource", field("id", &R::id), field("icon", &R::icon),
                         field("created", &R::created), field("updated", &R::updated),
                         field("type", &R::type), field("name", &R::name),
                         field("connector", &R::connector),
                         field("connector_info", &R::connector_info));
}

namespace {

// Sends one search of data-source records and reads the reply.
Task<DatasourceResult> search(HttpClient& client, std::string server_id, std::string path,
                              QueryParams query_params) {
  // The strings and parameters were taken by value and live in the coroutine's frame, so they
  // outlast the caller's own variables. The client is held by reference and must outlive the task.
  auto request =
      client.post(std::move(server_id), std::move(path), std::move(query_params), std::nullopt);
  auto response = co_await std::move(request);
  if (!response) {
    co_return std::unexpected("Error fetching datasource: " + response.error().to_string());
  }
  if (auto ok = http::check_response_status(*response); !ok) co_return std::unexpected(ok.error());
  co_return co_await detail::parse_search_response<DataSource>(std::move(*response));
}

}  // namespace

json::Result<DataSource> datasource_from_json_text(std::string_view text) {
  return json::from_text<DataSource>(text);
}

std::string datasources_to_json_text(const std::vector<DataSource>& datasources) {
  return json::to_text(datasources);
}

void DatasourceCache::save_datasources_to_cache(const std::string& server_id,
                                                const std::vector<DataSource>& datasources) {
  std::unordered_map<std::string, DataSource> entry;
  // For records with the same id the last one wins; the map is complete before the lock is taken.
  for (const DataSource& d : datasources) entry.insert_or_assign(d.id, d);
  std::unique_lock lock(mu_);
  cache_.insert_or_assign(server_id, std::move(entry));
}

void DatasourceCache::replace_all(
    std::unordered_map<std::string, std::unordered_map<std::string, DataSource>> all) {
  std::unique_lock lock(mu_);
  cache_ = std::move(all);
}

std::optional<std::unordered_map<std::string, DataSource>> DatasourceCache::entry(
    const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = cache_.find(id);
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

// Counts servers with an entry, empty entries included, not data sources.
std::size_t DatasourceCache::size() const {
  std::shared_lock lock(mu_);
  return cache_.size();
}

Task<DatasourceResult> fetch_datasources(HttpClient& client, DatasourceCache& cache,
                                         std::string server_id, QueryParams query_params) {
  auto request = search(client, server_id, "/datasource/_search", std::move(query_params));
  auto datasources = co_await std::move(request);
  // Stored without looking up connectors, so connector_info is whatever the reply held. After a
  // failure the earlier entry stays.
  if (datasources) cache.save_datasources_to_cache(server_id, *datasources);
  co_return datasources;
}

// Not a coroutine itself: it passes on the task of search, which is possible because search owns
// its arguments.
Task<DatasourceResult> mcp_server_search(HttpClient& client, std::string server_id,
                                         QueryParams query_params) {
  return search(client, std::move(server_id), "/mcp_server/_search", std::move(query_params));
}

Task<void> refresh_all_datasources(HttpClient& client, const ConnectorCache& connectors,
                                   DatasourceCache& cache) {
  std::unordered_map<std::string, std::unordered_map<std::string, DataSource>> all;
  for (const Server& server : client.store().get_all_servers()) {
    if (!server.enabled) continue;
    auto fetch = fetch_datasources(client, cache, server.id, std::nullopt);
    auto datasources = co_await std::move(fetch);
    std::unordered_map<std::string, DataSource> entry;
    if (datasources) {
      for (DataSource& d : *datasources) {
        // Without a connector id there is nothing to look up, so the record is left out. Of three
        // sources, one with no connector, one naming an uncached connector and one naming a cached
        // one, just the last is kept.
        if (!d.connector || !d.connector->id) continue;
        // Looked up under the same server, since connector ids are kept apart per server.
        std::optional<Connector> info = connectors.get_connector_by_id(server.id, *d.connector->id);
        if (!info) continue;
        // Overwrites any description that came with the reply, so the cached connector takes
        // precedence.
        d.connector_info = std::move(info);
        // Copied before the record is moved, so that the key stays intact.
        std::string id = d.id;
        entry.insert_or_assign(std::move(id), std::move(d));
      }
    }
    // Also reached when the fetch failed or no record was kept, so every enabled server ends up
    // with an entry, if an empty one.
    all.insert_or_assign(server.id, std::move(entry));
  }
  // Until this point readers may see the plain records that fetch_datasources stored on the way.
  // The swap replaces them under one lock and drops servers that were skipped.
  cache.replace_all(std::move(all));
}

}  // namespace vimo::server
