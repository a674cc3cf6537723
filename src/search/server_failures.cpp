/*
 * Both operations log a warning with the given id and do nothing else; `logout_server` reports
 * success, so its caller does not see an unknown server as a failure.
 */
#include "src/search/server_failures.h"

#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::search");

namespace vimo::search {

runtime::Task<std::expected<void, std::string>> NoServers::logout_server(std::string id) {
  LOG_WARN("cannot log out server [{}]: no such server", id);
  co_return std::expected<void, std::string>();
}

runtime::Task<void> NoServers::mark_server_as_offline(std::string id) {
  LOG_WARN("cannot mark server [{}] as offline: no such server", id);
  co_return;
}

}  // namespace vimo::search
