#include "src/server/servers.h"

#include "src/runtime/offload.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::setup");

namespace vimo::server {

runtime::Task<void> load_servers_at_start_up(ServerStore& store, runtime::Runtime& runtime) {
  store.load_or_insert_default_server();
  auto load = [&store] { return store.load_servers_token(); };
  std::optional<StoreResult<void>> tokens =
      co_await runtime::run_blocking(runtime, std::move(load));
  if (tokens && !*tokens) LOG_ERROR("Failed to load server tokens: {}", tokens->error());
}

}  // namespace vimo::server
