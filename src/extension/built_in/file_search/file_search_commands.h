// The file search's commands and start-up: `get_file_system_config` and
// `set_file_system_config` (the configuration, config.h), and the registration of the
// "File Search" source after the desktop indexer's crawl scope was set up with the stored
// configuration. The services outlive the command table and the registry.
#pragma once

#include <memory>

#include "src/dispatch/command_table.h"
#include "src/os/file_index/file_index.h"
#include "src/runtime/runtime.h"
#include "src/search/registry.h"
#include "src/settings/kv_store.h"

namespace vimo::extension::file_search {

struct FileSearchServices {
  runtime::Runtime& runtime;
  settings::KvStores& stores;
};

void register_file_search_commands(dispatch::CommandTable& table, FileSearchServices services);

// Registers the source over `index` at once, and sets up the crawl scope with the stored
// configuration on the blocking pool; failures there are logged (the source then reports
// whatever keeps the index from answering). Call once at start-up.
void start_file_search(search::SearchSourceRegistry& registry, FileSearchServices services,
                       std::shared_ptr<const os::FileIndex> index);

}  // namespace vimo::extension::file_search
