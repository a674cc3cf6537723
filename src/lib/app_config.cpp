#include "src/lib/app_config.h"

#include "src/util/version/version.h"

namespace vimo {

AppConfig build_app_config() {
  return AppConfig{
      .product_name = "Vimo-AI",
      .identifier = "rs.vimo.app",
      .version = std::string(util::kAppVersionText),
      .deep_link_scheme = "vimo",
      .windows = {{"main", "/ui", 680, 590},
                  {"settings", "/ui/settings", 1000, 700},
                  {"check", "/ui/check", 340, 260},
                  {"selection", "/ui/selection", 800, 600}},
  };
}

}  // namespace vimo
