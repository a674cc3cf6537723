#include "src/os/folders/folders.h"

#include <cstdlib>

namespace vimo::os {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
  if (auto folder = absolute_env(variable)) return folder;
  if (auto home = absolute_env("HOME")) return *home / fallback;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> data_home() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> config_home() {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> cache_home() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

}  // namespace vimo::os
