#include "src/common/extension/on_opened.h"

namespace vimo::extension {

std::optional<ExtensionOnOpened> extension_on_opened_of(const Extension& extension) {
  std::optional<ExtensionOnOpenedType> ty;
  switch (extension.type) {
    case ExtensionType::kCommand:
      if (extension.action) ty = OnOpenedCommand{*extension.action};
      break;
    case ExtensionType::kQuicklink:
      if (extension.quicklink) {
        ty = OnOpenedQuicklink{extension.quicklink->link, extension.quicklink->open_with};
      }
      break;
    case ExtensionType::kView:
      if (extension.page) {
        ty = OnOpenedView{extension.name, extension.icon, *extension.page, extension.ui};
      }
      break;
    default:
      // Groups and extensions gather sub-extensions, each opened by its own action; the
      // calculator, applications, AI extensions, scripts and settings are not opened this way.
      break;
  }
  if (!ty) return std::nullopt;
  return ExtensionOnOpened{std::move(*ty), extension.settings, extension.permission};
}

bool is_openable(const Extension& extension) {
  switch (extension.type) {
    case ExtensionType::kCommand:
      return extension.action.has_value();
    case ExtensionType::kQuicklink:
      return extension.quicklink.has_value();
    case ExtensionType::kView:
      return extension.page.has_value();
    default:
      return false;
  }
}

}  // namespace vimo::extension
