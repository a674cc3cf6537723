// Connectors: the kinds of data a server can connect to (published under its
// `/connector/_search`), the fetch of one server's connectors, and the cache of the
// connectors last fetched from each server, from which data sources take their
// connector's description.
//
// The cache is owned with the server store by the core's services; every member may be
// called from any thread (its lock is held only for map operations, never across a
// request). The fetches resume on the awaiting task's executor.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/json/error.h"
#include "lib/json/value.h"
#include "src/server/http_client.h"

namespace vimo::server {

struct ConnectorAssets {
  std::optional<std::map<std::string, std::string>> icons;
  friend bool operator==(const ConnectorAssets&, const ConnectorAssets&) = default;
};

struct Connector {
  std::string id;
  std::optional<std::string> created;
  std::optional<std::string> updated;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> category;
  std::optional<std::string> icon;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> url;
  std::optional<ConnectorAssets> assets;
  friend bool operator==(const Connector&, const Connector&) = default;
};

json::Result<Connector> connector_from_json_text(std::string_view text);
// Compact, every key present (null for absent values).
std::string connector_to_json_text(const Connector& connector);
std::string connectors_to_json_text(const std::vector<Connector>& connectors);

// The connectors last fetched from each server: server id -> connector id -> connector.
class ConnectorCache {
 public:
  // Replaces the server's entry (a later connector with the same id wins).
  void save_connectors_to_cache(const std::string& server_id,
                                const std::vector<Connector>& connectors);
  std::optional<Connector> get_connector_by_id(std::string_view server_id,
                                               std::string_view key) const;
  // Replaces the whole content.
  void replace_all(std::unordered_map<std::string, std::unordered_map<std::string, Connector>> all);
  // The server ids with an entry (for tests and diagnostics).
  std::vector<std::string> server_ids() const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::unordered_map<std::string, Connector>> cache_;
};

// Fetches one server's connectors (GET /connector/_search) and stores them in `cache`.
// Failure texts: "Error fetching connector: " and the request error when nothing was
// answered, the status check's text, or the reading error of the reply.
Task<std::expected<std::vector<Connector>, std::string>> fetch_connectors(HttpClient& client,
                                                                          ConnectorCache& cache,
                                                                          std::string server_id);

// Rebuilds the cache over every enabled server, one after another; a server whose fetch
// fails gets an empty entry. Never fails.
Task<void> refresh_all_connectors(HttpClient& client, ConnectorCache& cache);

}  // namespace vimo::server
