#include "src/extension/built_in/file_search/config.h"

#include <fmt/format.h>
#include <glib.h>

#include <array>
#include <cstdlib>

#include "lib/json/binding.h"
#include "lib/json/writer.h"
#include "src/os/file_index/crawl_scope.h"

namespace vimo::extension::file_search {

constexpr auto json_enum(std::type_identity<SearchBy>) {
  return json::enumeration<SearchBy>(
      {{SearchBy::kName, "Name"}, {SearchBy::kNameAndContents, "NameAndContents"}});
}

constexpr auto json_record(std::type_identity<FileSearchConfig>) {
  using C = FileSearchConfig;
  using json::field;
  return json::record<C>("struct FileSystemConfig", field("search_paths", &C::search_paths),
                         field("exclude_paths", &C::exclude_paths),
                         field("file_types", &C::file_types), field("search_by", &C::search_by));
}

namespace {

constexpr std::string_view kSearchPaths = "search_paths";
constexpr std::string_view kExcludePaths = "exclude_paths";
constexpr std::string_view kFileTypes = "file_types";
constexpr std::string_view kSearchBy = "search_by";

json::Value strings_value(const std::vector<std::string>& list) {
  json::Array array;
  for (const std::string& s : list) array.emplace_back(s);
  return array;
}

ConfigResult<std::shared_ptr<settings::KvStore>> open_store(settings::KvStores& stores) {
  auto store = stores.open(kFileSystemConfigStore);
  if (!store) {
    return std::unexpected(fmt::format("store [{}] not found/loaded, error [{}]",
                                       kFileSystemConfigStore, store.error().to_string()));
  }
  return std::move(*store);
}

ConfigResult<void> write(settings::KvStore& store, std::string_view key, json::Value value) {
  auto written = store.set(key, std::move(value));
  if (!written) {
    return std::unexpected(fmt::format("failed to save [{}] in the store [{}], error [{}]", key,
                                       kFileSystemConfigStore, written.error().to_string()));
  }
  return {};
}

// The list under `key`, writing `fallback` first when the key is missing.
ConfigResult<std::vector<std::string>> load_list(settings::KvStore& store, std::string_view key,
                                                 const std::vector<std::string>& fallback) {
  std::optional<json::Value> value = store.get(key);
  if (!value) {
    if (auto written = write(store, key, strings_value(fallback)); !written) {
      return std::unexpected(std::move(written.error()));
    }
    return fallback;
  }
  const json::Array* array = value->if_array();
  if (array == nullptr) {
    return std::unexpected(fmt::format(
        "Expected '{}' to be an array of strings in the file system config store, but got: {}", key,
        json::to_compact(*value)));
  }
  std::vector<std::string> list;
  for (const json::Value& element : *array) {
    const std::string* text = element.if_string();
    if (text == nullptr) {
      return std::unexpected(
          fmt::format("Expected all elements of '{}' to be strings, but found: {}", key,
                      json::to_compact(element)));
    }
    list.push_back(*text);
  }
  return list;
}

ConfigResult<SearchBy> load_search_by(settings::KvStore& store) {
  std::optional<json::Value> value = store.get(kSearchBy);
  if (!value) {
    if (auto written = write(store, kSearchBy, json::Value("Name")); !written) {
      return std::unexpected(std::move(written.error()));
    }
    return SearchBy::kName;
  }
  json::Result<SearchBy> search_by = json::from_value<SearchBy>(*value);
  if (!search_by) {
    return std::unexpected(fmt::format(
        "Failed to deserialize 'search_by' from file system config store. Invalid JSON: {}, "
        "error: {}",
        json::to_compact(*value), search_by.error().to_string()));
  }
  return *search_by;
}

}  // namespace

ConfigResult<std::vector<std::string>> default_search_paths() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::unexpected(std::string("$HOME should be set"));
  if (!g_utf8_validate(home, -1, nullptr)) {
    return std::unexpected(std::string("User home directory should be encoded with UTF-8"));
  }
  std::string profile = home;
  return std::vector<std::string>{profile + "/Documents", profile + "/Desktop",
                                  profile + "/Downloads"};
}

ConfigResult<FileSearchConfig> load_file_search_config(settings::KvStores& stores) {
  auto store = open_store(stores);
  if (!store) return std::unexpected(std::move(store.error()));
  FileSearchConfig config;
  // The default folders are needed only when the key is missing.
  std::vector<std::string> defaults;
  if (!(*store)->has(kSearchPaths)) {
    auto paths = default_search_paths();
    if (!paths) return std::unexpected(std::move(paths.error()));
    defaults = std::move(*paths);
  }
  std::array<std::pair<std::string_view, std::vector<std::string>*>, 3> lists = {{
      {kSearchPaths, &config.search_paths},
      {kExcludePaths, &config.exclude_paths},
      {kFileTypes, &config.file_types},
  }};
  for (auto& [key, field] : lists) {
    auto list =
        load_list(**store, key, key == kSearchPaths ? defaults : std::vector<std::string>{});
    if (!list) return std::unexpected(std::move(list.error()));
    *field = std::move(*list);
  }
  auto search_by = load_search_by(**store);
  if (!search_by) return std::unexpected(std::move(search_by.error()));
  config.search_by = *search_by;
  return config;
}

ConfigResult<void> store_file_search_config(settings::KvStores& stores,
                                            const FileSearchConfig& config) {
  auto store = open_store(stores);
  if (!store) return std::unexpected(std::move(store.error()));
  json::Value value = file_search_config_to_value(config);
  for (const json::Member& member : value.as_object()) {
    if (auto written = write(**store, member.key, member.value); !written) return written;
  }
  return {};
}

ConfigResult<void> add_search_paths_to_crawl_scope(const FileSearchConfig& config) {
  return os::add_to_crawl_scope(config.search_paths, config.exclude_paths);
}

json::Value file_search_config_to_value(const FileSearchConfig& config) {
  return json::to_value(config);
}

json::Result<FileSearchConfig> read_argument(const json::Value& value,
                                             std::type_identity<FileSearchConfig>) {
  return json::from_value<FileSearchConfig>(value);
}

}  // namespace vimo::extension::file_search
