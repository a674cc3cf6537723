#include "src/server/sign_out.h"

#include <fmt/format.h>

#include "src/runtime/offload.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::server::servers");

namespace vimo::server {

SignOut::SignOut(ServerStore& store, search::SearchSourceRegistry& registry,
                 runtime::Runtime& runtime)
    : store_(store), registry_(registry), runtime_(runtime) {}

runtime::Task<void> SignOut::mark_server_as_offline(std::string id) {
  auto changed = store_.update_server(id, [](Server& s) {
    s.available = false;
    s.health.reset();
  });
  if (!changed) {
    LOG_WARN("[mark_server_as_offline()] invoked with a server [{}] that does not exist!", id);
    co_return;
  }
  registry_.remove_source(id);
}

namespace {

// The first half of a sign-out, which does not wait: the record without its profile
// (saved and written), and the token check. The changed record, or the failure text.
std::expected<Server, std::string> sign_out_record(ServerStore& store, const std::string& id) {
  LOG_DEBUG("Attempting to log out server by id: {}", id);
  auto changed = store.update_server(id, [](Server& s) {
    s.profile.reset();
    if (!s.is_public) s.available = false;
  });
  if (!changed) {
    return std::unexpected(fmt::format(
        "[logout_vimo_server()] invoked with a server [{}] that does not exist! Mismatched "
        "states between frontend and backend!",
        id));
  }
  if (auto persisted = store.persist_servers(); !persisted) {
    LOG_DEBUG("Failed to save server for id: {}. Error: {}", id, persisted.error());
    return std::unexpected("Failed to save server: " + persisted.error());
  }
  // Signing out of a server that holds no token (signed out already) is done; a token a
  // public server still holds goes as well.
  return std::move(*changed);
}

// Writes the token set on the blocking pool; the failure text, empty on success.
runtime::Task<std::string> write_tokens(ServerStore& store, runtime::Runtime& runtime) {
  auto write = [&store] { return store.persist_servers_token(); };
  std::optional<StoreResult<void>> written =
      co_await runtime::run_blocking(runtime, std::move(write));
  if (!written) co_return std::string("the sign-out was cancelled");
  if (!*written) co_return std::move(written->error());
  co_return std::string();
}

std::expected<void, std::string> finish_sign_out(search::SearchSourceRegistry& registry,
                                                 const std::string& id,
                                                 const std::expected<Server, std::string>& server,
                                                 std::string failure) {
  if (!failure.empty()) return std::unexpected(std::move(failure));
  if (!server->available) registry.remove_source(id);
  LOG_DEBUG("Successfully logged out server with id: {}", id);
  return {};
}

}  // namespace

runtime::Task<std::expected<void, std::string>> SignOut::logout_server(std::string id) {
  std::expected<Server, std::string> server = sign_out_record(store_, id);
  std::string failure = server ? std::string() : server.error();
  if (server && store_.remove_server_token(id)) {
    std::string write_failure = co_await write_tokens(store_, runtime_);
    if (!write_failure.empty()) {
      LOG_DEBUG("Failed to save tokens for id: {}. Error: {}", id, write_failure);
      failure = "Failed to save tokens: " + write_failure;
    }
  }
  co_return finish_sign_out(registry_, id, server, std::move(failure));
}

}  // namespace vimo::server
