#include "src/extension/built_in/file_search/file_search_commands.h"

#include <boost/asio/post.hpp>

#include "src/extension/built_in/file_search/config.h"
#include "src/extension/built_in/file_search/file_search_source.h"
#include "src/os/file_index/file_index.h"
#include "src/runtime/offload.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::built_in::file_search");

namespace vimo::extension::file_search {
namespace {

using dispatch::CommandArgs;
using dispatch::error_text;
using dispatch::HandlerResult;

runtime::Task<HandlerResult> get_config(FileSearchServices s) {
  ConfigResult<FileSearchConfig> config = load_file_search_config(s.stores);
  if (!config) co_return error_text(std::move(config.error()));
  co_return file_search_config_to_value(*config);
}

// The stored configuration stays written when the crawl-scope set-up fails. A desktop
// without the indexer has no crawl scope to set: the configuration is kept for when one
// is installed, and the settings say once that it is missing (is_file_indexer_installed).
runtime::Task<HandlerResult> set_config(FileSearchServices s, FileSearchConfig config) {
  if (auto stored = store_file_search_config(s.stores, config); !stored) {
    co_return error_text(std::move(stored.error()));
  }
  if (!os::desktop_file_indexer_installed()) co_return json::Value(nullptr);
  auto work = [config = std::move(config)] { return add_search_paths_to_crawl_scope(config); };
  std::optional<ConfigResult<void>> scoped =
      co_await runtime::run_blocking(s.runtime, std::move(work));
  if (!scoped) co_return error_text("the crawl scope set-up was cancelled");
  if (!*scoped) co_return error_text(std::move(scoped->error()));
  co_return json::Value(nullptr);
}

}  // namespace

void register_file_search_commands(dispatch::CommandTable& table, FileSearchServices s) {
  table.add_async("get_file_system_config", [s](CommandArgs&) { return get_config(s); });
  // Whether file search can find anything on this desktop, for its settings to say so.
  table.add_immediate("is_file_indexer_installed", [](CommandArgs&) -> HandlerResult {
    return json::Value(os::desktop_file_indexer_installed());
  });
  table.add_async("set_file_system_config", [s](CommandArgs& args) {
    auto config = args.get<FileSearchConfig>("config");
    return set_config(s, std::move(config));
  });
}

void start_file_search(search::SearchSourceRegistry& registry, FileSearchServices s,
                       std::shared_ptr<const os::FileIndex> index) {
  boost::asio::post(s.runtime.blocking_executor(), [&stores = s.stores] {
    ConfigResult<FileSearchConfig> config = load_file_search_config(stores);
    if (!config) {
      LOG_ERROR("cannot read the file search configuration: {}", config.error());
      return;
    }
    if (auto scoped = add_search_paths_to_crawl_scope(*config); !scoped) {
      LOG_ERROR("cannot set up the file indexer's crawl scope: {}", scoped.error());
    }
  });
  registry.register_source(
      std::make_shared<FileSearchSource>(s.runtime, s.stores, std::move(index)));
}

}  // namespace vimo::extension::file_search
