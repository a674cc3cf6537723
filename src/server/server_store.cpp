/*
 * Keeps servers and their access tokens in two in-memory maps keyed by id, each behind its own
 * lock, and copies them to and from storage when asked. Saving, updating and removing touch memory
 * only, so a change outlasts the process only after persist_servers or persist_servers_token.
 * Servers live in the settings store; tokens live in the credential store, with an older settings
 * key still read and then emptied. Loading adds to the maps without clearing them first.
 */
#include "src/server/server_store.h"

#include <fmt/format.h>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/settings/search_settings.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::server::servers");

namespace vimo::server {
namespace {

constexpr std::string_view kNoServers = "Failed to read servers from store: No servers found";
constexpr std::string_view kNoneDeserialized = "Failed to deserialize any servers from the store.";

std::string corrupted(std::string_view element, std::string_view record, std::string_view error,
                      std::string_view store, std::string_view key) {
  return fmt::format(
      "failed to deserialize JSON [{}] to [{}], error [{}], store [{}] key [{}] is possibly "
      "corrupted!",
      element, record, error, store, key);
}

// A stored token element as it may appear in an error text: its access token hidden.
std::string redacted_token_text(const json::Value& element) {
  if (!element.is_object()) return json::to_compact(element);
  // The edit is made on a copy, so the element itself keeps its token. A missing access_token is
  // not added, which lets the error text show that the field was absent.
  json::Object copy = element.as_object();
  if (copy.find("access_token") != nullptr) copy.insert_or_assign("access_token", "<redacted>");
  return json::to_compact(json::Value(std::move(copy)));
}

// The token records of a JSON array (the older settings key or the credential entry).
StoreResult<std::vector<ServerAccessToken>> read_tokens(const json::Value& value,
                                                        std::string_view store,
                                                        std::string_view key) {
  // All or nothing: one unreadable element fails the whole list, unlike load_servers, which skips
  // it. An empty array is a success with no tokens.
  if (!value.is_array()) {
    return std::unexpected(fmt::format(
        "vimo server tokens should be stored in an array under store [{}] key [{}], but it is not",
        store, key));
  }
  std::vector<ServerAccessToken> out;
  for (const json::Value& element : value.as_array()) {
    auto token = server_access_token_from_json_value(element);
    if (!token) {
      return std::unexpected(corrupted(redacted_token_text(element), "struct ServerAccessToken",
                                       token.error().to_string(), store, key));
    }
    out.push_back(std::move(*token));
  }
  return out;
}

}  // namespace

ServerStore::ServerStore(settings::KvStores& stores, os::CredentialStore& credentials)
    : stores_(stores), credentials_(credentials) {}

// Returns a copy made under the lock, so the caller may keep it freely but will not see later
// updates.
std::optional<Server> ServerStore::get_server_by_id(std::string_view id) const {
  std::shared_lock lock(servers_mu_);
  auto it = servers_.find(std::string(id));
  if (it == servers_.end()) return std::nullopt;
  return it->second;
}

std::optional<ServerAccessToken> ServerStore::get_server_token(std::string_view id) const {
  std::shared_lock lock(tokens_mu_);
  auto it = tokens_.find(std::string(id));
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

std::vector<Server> ServerStore::get_all_servers() const {
  std::shared_lock lock(servers_mu_);
  std::vector<Server> out;
  out.reserve(servers_.size());
  for (const auto& [id, server] : servers_) out.push_back(server);
  return out;
}

void ServerStore::save_server(Server server) {
  // Copied out first, because the record that holds the id is moved in the same call that needs it
  // as the key. A server with the same id is replaced.
  std::string id = server.id;
  std::unique_lock lock(servers_mu_);
  servers_.insert_or_assign(std::move(id), std::move(server));
}

// The token map is not touched; a token for this id stays until remove_server_token is called.
std::optional<Server> ServerStore::remove_server_by_id(std::string_view id) {
  LOG_DEBUG("remove server by id: {}", id);
  std::unique_lock lock(servers_mu_);
  auto it = servers_.find(std::string(id));
  if (it == servers_.end()) return std::nullopt;
  Server removed = std::move(it->second);
  servers_.erase(it);
  return removed;
}

std::optional<Server> ServerStore::update_server(std::string_view id,
                                                 const std::function<void(Server&)>& change) {
  std::unique_lock lock(servers_mu_);
  auto it = servers_.find(std::string(id));
  if (it == servers_.end()) return std::nullopt;
  // Runs with servers_mu_ held exclusively, so the callback must not call this store's server
  // methods, which take the same non-recursive lock. It must also leave the id alone, as the map
  // key is not renamed with it.
  change(it->second);
  return it->second;
}

void ServerStore::save_access_token(ServerAccessToken token) {
  std::string id = token.id;
  std::unique_lock lock(tokens_mu_);
  tokens_.insert_or_assign(std::move(id), std::move(token));
}

bool ServerStore::remove_server_token(std::string_view id) {
  LOG_DEBUG("remove server token by id: {}", id);
  std::unique_lock lock(tokens_mu_);
  return tokens_.erase(std::string(id)) > 0;
}

StoreResult<void> ServerStore::persist_servers() {
  // Held from the snapshot to the end of the write. Without it, one call could take an old list, a
  // second could write a newer one, and the first would then overwrite that with the old list.
  // servers_mu_ is held only for the snapshot, so readers do not wait on storage.
  std::lock_guard persist(persist_servers_mu_);
  json::Array list;
  {
    std::shared_lock lock(servers_mu_);
    for (const auto& [id, server] : servers_) list.push_back(server_to_json_value(server));
    // Stored elements that could not be read go back as they were.
    for (const json::Value& element : unreadable_servers_) list.push_back(element);
  }
  auto store = stores_.open(settings::kSettingsStore);
  if (!store) return std::unexpected(std::string("create or load a store should never fail"));
  auto set = (*store)->set(kServersKey, json::Value(std::move(list)));
  if (!set) return std::unexpected(set.error().to_string());
  return {};
}

StoreResult<void> ServerStore::persist_servers_token() {
  std::lock_guard persist(persist_tokens_mu_);
  json::Array list;
  std::string listed;
  {
    std::shared_lock lock(tokens_mu_);
    for (const auto& [id, token] : tokens_) {
      list.push_back(server_access_token_to_json_value(token));
      // The log text gets the id and the expiry time, not the token.
      listed +=
          fmt::format("{}id: {}, expired_at: {}", listed.empty() ? "" : "; ", id, token.expired_at);
    }
  }
  LOG_DEBUG("persist servers token: {}", listed);
  auto store = stores_.open(settings::kSettingsStore);
  if (!store) return std::unexpected(std::string("create or load a store should never fail"));
  // The credential entry is written before the old settings key is removed. If the write fails,
  // the function returns early and the older copy is still there to load.
  auto written = credentials_.write(kTokensSecretName, "Vimo server access tokens",
                                    json::to_compact(json::Value(std::move(list))));
  if (!written) return std::unexpected(written.error().to_string());
  if ((*store)->has(kServerTokensKey)) {
    auto removed = (*store)->remove(kServerTokensKey);
    if (!removed) return std::unexpected(removed.error().to_string());
  }
  return {};
}

StoreResult<std::vector<Server>> ServerStore::load_servers() {
  auto store = stores_.open(settings::kSettingsStore);
  if (!store) return std::unexpected(std::string("create or load a store should not fail"));
  std::optional<json::Value> value = (*store)->get(kServersKey);
  if (!value) {
    // With nothing stored, elements remembered from an earlier load are dropped, so
    // persist_servers does not bring them back.
    set_unreadable({});
    return std::unexpected(std::string(kNoServers));
  }
  if (!value->is_array()) {
    // Kept as it stands, so the next write of the list does not lose it.
    set_unreadable({*value});
    return std::unexpected(fmt::format(
        "vimo servers should be stored in an array under store [{}] key [{}], but it is not",
        settings::kSettingsStore, kServersKey));
  }
  // An element that cannot be read is logged and kept aside, raw, so one damaged record
  // neither hides the others nor disappears with the next write.
  std::vector<Server> servers;
  json::Array unreadable;
  // Just the first failure is kept for the return value; each one is logged. Of three elements
  // with the second damaged, two servers are returned and one is set aside.
  std::string first_error;
  for (const json::Value& element : value->as_array()) {
    auto server = server_from_json_value(element);
    if (!server) {
      std::string error = corrupted(json::to_compact(element), "struct Server",
                                    server.error().to_string(), settings::kSettingsStore,
                                    kServersKey);
      LOG_ERROR("skipping a stored server that cannot be read: {}", error);
      if (first_error.empty()) first_error = std::move(error);
      unreadable.push_back(element);
      continue;
    }
    servers.push_back(std::move(*server));
  }
  // Done before the early return below, so the damaged elements are kept even when no server could
  // be read.
  set_unreadable(std::move(unreadable));
  if (servers.empty()) {
    // An empty array has no failure to report and gets the general message; if every element
    // failed, the first failure is returned.
    return std::unexpected(first_error.empty() ? std::string(kNoneDeserialized) : first_error);
  }
  for (const Server& server : servers) save_server(server);
  // Checked first so the list is not built when debug logging is off.
  if (log::enabled(log::Level::kDebug, kLogTarget)) {
    std::string listed;
    for (const Server& server : servers)
      listed += (listed.empty() ? "" : ", ") + debug_string(server);
    LOG_DEBUG("load servers: [{}]", listed);
  }
  return servers;
}

void ServerStore::set_unreadable(json::Array elements) {
  // Uses the servers' lock because persist_servers reads both the map and this list under it.
  std::unique_lock lock(servers_mu_);
  unreadable_servers_ = std::move(elements);
}

StoreResult<void> ServerStore::load_servers_token() {
  LOG_DEBUG("Attempting to load servers token");
  auto store = stores_.open(settings::kSettingsStore);
  if (!store) return std::unexpected(std::string("create or load a store should not fail"));
  std::unordered_map<std::string, ServerAccessToken> gathered;
  std::vector<std::string> order;
  // A later token replaces an earlier one with the same id but keeps its place in the order. Older
  // tokens a1, b1 followed by credential tokens b2, c2 give a1, b2, c2.
  auto gather = [&](std::vector<ServerAccessToken> tokens) {
    for (auto& token : tokens) {
      if (!gathered.contains(token.id)) order.push_back(token.id);
      std::string id = token.id;
      gathered.insert_or_assign(std::move(id), std::move(token));
    }
  };

  // Read first, so that for an id found in both places the credential store's token wins.
  std::optional<json::Value> legacy = (*store)->get(kServerTokensKey);
  if (legacy) {
    auto tokens = read_tokens(*legacy, settings::kSettingsStore, kServerTokensKey);
    if (!tokens) return std::unexpected(std::move(tokens).error());
    gather(std::move(*tokens));
  }
  auto secret = credentials_.read(kTokensSecretName);
  // A failed credential read is fatal only when the older key holds nothing to fall back on.
  if (!secret && !legacy) return std::unexpected(secret.error().to_string());
  if (!secret) LOG_WARN("cannot read the stored tokens: {}", secret.error().to_string());
  // Two levels: the read may succeed and still find no entry, which is not an error by itself.
  bool in_credentials = secret && secret->has_value();
  if (in_credentials) {
    auto parsed = json::parse(**secret);
    if (!parsed) {
      return std::unexpected(fmt::format("the stored server tokens in [{}] are not JSON: {}",
                                         kTokensSecretName, parsed.error().message()));
    }
    auto tokens = read_tokens(*parsed, "credential store", kTokensSecretName);
    if (!tokens) return std::unexpected(std::move(tokens).error());
    gather(std::move(*tokens));
  }
  if (!legacy && !in_credentials) return std::unexpected(std::string(kNoServers));
  // Reached when the lists were read but held no tokens, such as two empty arrays.
  if (gathered.empty()) return std::unexpected(std::string(kNoneDeserialized));
  LOG_DEBUG("loaded {} servers's token", gathered.size());
  for (const std::string& id : order) {
    ServerAccessToken& token = gathered.at(id);
    // An empty token passes and is kept; only a non-empty one is tested.
    if (!token.access_token.empty() && !is_valid_access_token(token.access_token)) {
      // Sent in a header, it would fail every request; the user signs in again.
      LOG_WARN("ignoring the stored token of server [{}]: not usable in a request header", id);
      continue;
    }
    save_access_token(std::move(token));
  }
  // Needs a successful credential read. After a failed one, the entry may hold tokens that were
  // not gathered, and writing would replace them with the older ones. It runs after the loop
  // because persist_servers_token writes from the map, so tokens skipped above are not carried
  // over.
  if (legacy && secret) {
    // Tokens kept in the clear by an older installation move into the credential store
    // at once (which also removes the old key); when that fails they stay where they are.
    if (auto moved = persist_servers_token(); !moved) {
      LOG_WARN("cannot move the stored tokens into the credential store: {}", moved.error());
    }
  }
  return {};
}

std::vector<Server> ServerStore::load_or_insert_default_server() {
  LOG_DEBUG("Attempting to load or insert default server");
  // Any load failure leads to the default server, not to an error. Elements set aside by
  // load_servers remain and are written back with the default at the next persist_servers.
  if (auto loaded = load_servers(); loaded && !loaded->empty()) {
    LOG_DEBUG("loaded {} servers", loaded->size());
    return std::move(*loaded);
  }
  Server server = default_server();
  // Stored in memory only; nothing is written here.
  save_server(server);
  LOG_DEBUG("loaded default servers");
  return {std::move(server)};
}

}  // namespace vimo::server
