// The per-user folders of the XDG base-directory rules: where the program keeps its
// data, configuration and caches. Reading the environment each call keeps tests able to
// point everything at a temporary folder. Thread-safe as long as nobody changes the
// environment meanwhile.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace vimo::os {

// $XDG_DATA_HOME, else $HOME/.local/share. Relative values are ignored, as the rules
// say. Empty when neither gives an absolute folder.
std::optional<std::filesystem::path> data_home();

// $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::filesystem::path> config_home();

// $XDG_CACHE_HOME, else $HOME/.cache.
std::optional<std::filesystem::path> cache_home();

// The system data folders, most important first: the absolute entries of
// $XDG_DATA_DIRS, else /usr/local/share and /usr/share.
std::vector<std::filesystem::path> data_dirs();

// The system configuration folders: $XDG_CONFIG_DIRS, else /etc/xdg.
std::vector<std::filesystem::path> config_dirs();

}  // namespace vimo::os
