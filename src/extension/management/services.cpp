#include "src/extension/management/services.h"

namespace vimo::extension::management {

std::expected<std::shared_ptr<InstalledExtensions>, std::string> installed_extensions(
    const ExtensionServices& services) {
  std::shared_ptr<InstalledExtensions> installed =
      services.installed ? services.installed->get() : nullptr;
  if (!installed) {
    return std::unexpected(
        std::string("the installed extensions are not loaded yet, the back-end set-up has not "
                    "run"));
  }
  return installed;
}

}  // namespace vimo::extension::management
