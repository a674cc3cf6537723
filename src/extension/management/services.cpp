/*
 * Gives start-up code two helpers: one queues the crawl scope set-up on the runtime's blocking
 * executor, the other fetches the shared installed extensions or explains their absence. Failure
 * of the queued work is only logged, as the caller has already moved on.
 */
#include "src/extension/management/services.h"

#include <boost/asio/post.hpp>

#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::built_in");

namespace vimo::extension::management {

void BuiltInStarters::set_crawl_scope_later(runtime::Runtime& runtime) const {
  if (!file_search_scope) return;
  // The lambda owns a copy of the callable, so it does not depend on this object's lifetime.
  boost::asio::post(runtime.blocking_executor(), [scope = file_search_scope] {
    if (auto scoped = scope(); !scoped) {
      LOG_ERROR("cannot set up the file indexer's crawl scope: {}", scoped.error());
    }
  });
}

std::expected<std::shared_ptr<InstalledExtensions>, std::string> installed_extensions(
    const ExtensionServices& services) {
  std::shared_ptr<InstalledExtensions> installed =
      services.installed ? services.installed->get() : nullptr;
  if (!installed) {
    return std::unexpected(
        std::string("the installed extensions are not loaded yet, the back-end set-up has not "
                    "run"));
  }
  return installed;
}

}  // namespace vimo::extension::management
