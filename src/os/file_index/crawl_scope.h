// The desktop file indexer's crawl scope: the folders it indexes recursively and the ones it
// ignores, kept in its own settings (the `index-recursive-directories` and
// `ignored-directories` keys of its settings schema). The indexer follows changes to them
// while it runs.
//
// Changing the scope only ever adds folders: a folder that leaves the file search's
// configuration stays indexed, as other programs may rely on it. Any thread may call;
// calls are short and synchronous (the settings are written before they return).
#pragma once

#include <string>
#include <vector>

#include "src/os/file_index/file_index.h"

namespace vimo::os {

inline constexpr const char* kIndexerSettingsSchema = "org.freedesktop.Tracker3.Miner.Files";

// Adds every folder of `search_paths` (in order, each once) to the folders indexed
// recursively, then every folder of `exclude_paths` that was not inside the indexed folders
// before this call to the ignored folders; excluded folders that were indexed before stay
// indexed, and the file search leaves them out of its answers itself. Folders are compared
// as texts once trailing separators are dropped and the list's own names for folders
// (&DOCUMENTS, $HOME/...) are resolved. An error says which step failed, such as
// the indexer's settings not being installed.
FileIndexResult<void> add_to_crawl_scope(const std::vector<std::string>& search_paths,
                                         const std::vector<std::string>& exclude_paths);

}  // namespace vimo::os
