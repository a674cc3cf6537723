// The applications index: one search-engine index of the installed applications, keyed by
// the desktop file's path, with the fields `app_name_zh`, `app_name_en`,
// `app_name_in_system_lang`, `app_alias` (indexed, standard analyzer) and `icon_path`
// (stored only).
//
// On disk, the index folder `local_application_index` holds numbered generations
// ("g000001", ...), each a complete engine directory, and the file `current` naming the
// generation in use. A build writes a new generation, flushes it and only then replaces
// `current` atomically, so a build cut short (crash, kill, full disk) never becomes the
// index of the next start: that start finds `current` missing or still naming the
// previous generation, and the unfinished folder is removed. Searches keep using the old
// generation while a new one is built.
//
// Functions here are blocking; builds into one folder must not overlap (the caller
// serialises them). The returned engine may be moved to and used on another thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/settings/kv_store.h"

namespace vimo::engine {
class Engine;
}

namespace vimo::extension::applications {

inline constexpr std::string_view kIndexFolderName = "local_application_index";

// One application as it goes into the index.
struct IndexedApp {
  std::string key;  // the desktop file's path
  std::string name_zh, name_en, name_in_system_lang;
  std::string icon_path;
  std::string alias;
};

// Discovers the applications of the stored search folders and gathers what the index
// holds of each: skips entries without an icon key, those whose names are all empty and
// this program's own. Fails on a store that cannot be read.
std::expected<std::vector<IndexedApp>, std::string> collect_applications(
    settings::KvStores& stores);

struct ApplicationIndex {
  std::shared_ptr<engine::Engine> engine;
  std::string generation;  // the folder's name inside the index folder
  // Marks the generation as in use (a shared lock on "<generation>.lock") for as long as
  // the index lives, so no other build, in this process or another, removes it.
  std::shared_ptr<const void> in_use;
};

// Holds the index folder's build lock (an exclusive lock on ".build.lock", waiting for
// it): builds and clean-ups of one folder, by any process, run one at a time. Nothing
// when the folder cannot be created or locked.
std::shared_ptr<const void> lock_index_folder(const std::filesystem::path& root);

// Opens the generation `current` names. Nothing when there is no complete index; an
// error when it is there but cannot be opened.
std::expected<std::optional<ApplicationIndex>, std::string> open_application_index(
    const std::filesystem::path& root);

// Builds a new generation from `apps`, flushes it and makes it current. On failure the
// new generation is removed and `current` is unchanged. Refused keys (a second entry
// with the same path) are logged and skipped.
std::expected<ApplicationIndex, std::string> build_application_index(
    const std::filesystem::path& root, const std::vector<IndexedApp>& apps);

// Removes everything in `root` but `current`, the lock files and the generations in use
// (unfinished builds, replaced generations). It is not an error if `root` does not exist.
// REQUIRES: the caller holds the folder's build lock.
void remove_stale_generations(const std::filesystem::path& root);

struct AppSearchHit {
  std::string key;
  double score = 0;
  std::optional<std::string> app_name;  // the single name of an index of an older layout
  std::string name_zh, name_en;
  std::string icon_path;
};
struct AppSearchResult {
  std::uint64_t total_hits = 0;
  std::vector<AppSearchHit> hits;
};

// Searches the index for `query` (already lower-cased): a match or a prefix on any of the
// name fields; at most 10 hits by score; hits whose key is in `disabled` are removed
// afterwards (`total_hits` still counts them). Fails with the engine's error text.
std::expected<AppSearchResult, std::string> search_application_index(
    engine::Engine& engine, std::string_view query, const std::vector<std::string>& disabled);

}  // namespace vimo::extension::applications
