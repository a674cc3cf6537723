/*
 * Works out folders from environment variables, with one path for single folders and one for
 * lists. Both accept absolute values only and turn to a fallback otherwise; nothing is cached, and
 * no check is made that a folder exists.
 */
#include "src/os/folders/folders.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace vimo::os {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value starts with '\0', so it counts as unset.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
  if (auto folder = absolute_env(variable)) return folder;
  // `fallback` must be relative: joining an absolute path would discard the home folder.
  if (auto home = absolute_env("HOME")) return *home / fallback;
  return std::nullopt;
}

// The absolute entries of a colon-separated list variable, without repeats; `fallback`
// when the variable is unset or has none.
std::vector<std::filesystem::path> folder_list(const char* variable, const char* fallback) {
  std::vector<std::filesystem::path> folders;
  auto add_all = [&](std::string_view list) {
    while (!list.empty()) {
      std::size_t colon = list.find(':');
      std::string_view item = list.substr(0, colon);
      // Cut before the item is judged, so that `continue` cannot loop on the same entry.
      list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
      if (item.empty() || item.front() != '/') continue;
      std::filesystem::path folder = std::filesystem::path(item).lexically_normal();
      // Normalizing "/opt/a/" keeps its last slash, which would make it differ from "/opt/a"; the
      // parent path drops it. The root "/" has no relative part and stays whole.
      if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
      // A repeat is dropped at its later place, which keeps the order of importance.
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(std::move(folder));
      }
    }
  };
  if (const char* value = std::getenv(variable)) add_all(value);
  if (folders.empty()) add_all(fallback);
  return folders;
}

}  // namespace

std::optional<std::filesystem::path> data_home() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> config_home() {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> cache_home() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

std::vector<std::filesystem::path> data_dirs() {
  return folder_list("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
}

std::vector<std::filesystem::path> config_dirs() { return folder_list("XDG_CONFIG_DIRS", "/etc/xdg"); }

}  // namespace vimo::os
