// The description of the application that the desktop shell is built from: names,
// version and the windows that exist for the life of the process. Built once at start.
#pragma once

#include <string>
#include <vector>

#include "src/update/release.h"

namespace vimo {

struct WindowConfig {
  std::string label;
  std::string route;
  int width = 0;  // logical pixels; 0 leaves the size to the shell
  int height = 0;
};

struct AppConfig {
  std::string product_name;  // names the log file and the application on the desktop
  std::string identifier;    // names the configuration folder
  std::string version;
  // The package's own description: the command's short name, a one-line description and
  // who made it.
  std::string short_name;
  std::string description;
  std::string authors;
  std::string deep_link_scheme;
  std::vector<WindowConfig> windows;
  // Where releases are published and the key that signs them.
  update::UpdaterSettings updater;
};

AppConfig build_app_config();

}  // namespace vimo
