// The file search's configuration, `FileSearchConfig`: the folders searched, the folders
// left out, the file types the answers are limited to and what the text is matched
// against. It lives in the key-value store "file_system_config", one key per field
// ("search_paths", "exclude_paths", "file_types", "search_by"); a missing key is written
// with its default when the configuration is loaded. Nothing of it is kept in memory: the
// source reads it on every search.
//
// A stored value of the wrong shape is reported as an error text (the store is a file the
// user may have edited); it is never replaced silently. Any thread may call; the store
// serialises its own accesses.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/json/error.h"
#include "lib/json/value.h"
#include "src/settings/kv_store.h"

namespace vimo::extension::file_search {

inline constexpr std::string_view kFileSystemConfigStore = "file_system_config";

enum class SearchBy {
  kName = 0,             // "Name": file names only
  kNameAndContents = 1,  // "NameAndContents": file names or file contents
};

struct FileSearchConfig {
  std::vector<std::string> search_paths;
  std::vector<std::string> exclude_paths;
  std::vector<std::string> file_types;  // extensions without the full stop; empty: any
  SearchBy search_by = SearchBy::kName;

  friend bool operator==(const FileSearchConfig&, const FileSearchConfig&) = default;
};

template <class T>
using ConfigResult = std::expected<T, std::string>;

// The default search folders: $HOME joined with "/Documents", "/Desktop" and
// "/Downloads". Fails with "$HOME should be set" or "User home directory should be
// encoded with UTF-8".
ConfigResult<std::vector<std::string>> default_search_paths();

// The stored configuration; each missing key is first written with its default (the
// three default folders, empty lists, "Name").
ConfigResult<FileSearchConfig> load_file_search_config(settings::KvStores& stores);

// Replaces the four stored keys with `config`.
ConfigResult<void> store_file_search_config(settings::KvStores& stores,
                                            const FileSearchConfig& config);

// Tells the desktop file indexer to index `search_paths` and to ignore those of
// `exclude_paths` it did not index before (src/os/file_index/crawl_scope.h). Blocking.
ConfigResult<void> add_search_paths_to_crawl_scope(const FileSearchConfig& config);

// {"search_paths": [...], "exclude_paths": [...], "file_types": [...], "search_by": "Name"}
json::Value file_search_config_to_value(const FileSearchConfig& config);

// The command argument `config`: an object with the four keys (others are ignored).
json::Result<FileSearchConfig> read_argument(const json::Value& value,
                                             std::type_identity<FileSearchConfig>);

}  // namespace vimo::extension::file_search
