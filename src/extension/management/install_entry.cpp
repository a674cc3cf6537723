/*
 * Changes one entry of the live list while keeping its hotkeys in step. Both operations find the
 * entry through same_bundle and must run under the list's write lock, which the forms without
 * `_locked` take for the whole call. They treat a hotkey failure differently: adding stops before
 * the list is touched, removing goes on and hands the error back beside the manifest.
 */
#include "src/extension/management/install_entry.h"

#include <algorithm>

namespace vimo::extension::management {

namespace {

// An absent developer matches only entries without one, never any developer. The predicate keeps
// views, so the strings behind them must outlive its use.
auto same_bundle(std::optional<std::string_view> developer, std::string_view id) {
  return [developer, id](const Extension& e) {
    return e.id == id && (developer ? e.developer && *e.developer == *developer : !e.developer);
  };
}

}  // namespace

std::expected<void, std::string> add_installed_extension_locked(std::vector<Extension>& list,
                                                                const ExtensionHotkeys& hotkeys,
                                                                Extension extension) {
  std::optional<std::string_view> developer;
  if (extension.developer) developer = *extension.developer;
  auto it = std::ranges::find_if(list, same_bundle(developer, extension.id));
  if (it == list.end()) {
    list.push_back(std::move(extension));
    return {};
  }
  // The old entry must still be in place here, since its manifest tells which hotkeys to release;
  // overwriting it first would lose them.
  if (auto released = hotkeys.unregister_all(*it); !released) return released;
  *it = std::move(extension);
  return {};
}

std::expected<void, std::string> add_installed_extension(InstalledExtensions& installed,
                                                         const ExtensionHotkeys& hotkeys,
                                                         Extension extension) {
  return installed.write([&](std::vector<Extension>& list) {
    return add_installed_extension_locked(list, hotkeys, std::move(extension));
  });
}

// The developer is plain text here, so an entry without a developer is never found.
std::expected<RemovedExtension, std::string> remove_installed_extension_locked(
    std::vector<Extension>& list, const ExtensionHotkeys& hotkeys, std::string_view developer,
    std::string_view id) {
  auto it = std::ranges::find_if(list, same_bundle(developer, id));
  if (it == list.end()) {
    return std::unexpected("The extension we are trying to uninstall [" + std::string(developer) +
                           "/" + std::string(id) + "] does not exist");
  }
  // Moved out before the erase, which destroys the slot; unregistering then reads the hotkeys from
  // the moved manifest.
  RemovedExtension removed{std::move(*it), std::nullopt};
  list.erase(it);
  if (auto released = hotkeys.unregister_all(removed.manifest); !released) {
    removed.hotkey_error = std::move(released.error());
  }
  return removed;
}

std::expected<RemovedExtension, std::string> remove_installed_extension(
    InstalledExtensions& installed, const ExtensionHotkeys& hotkeys, std::string_view developer,
    std::string_view id) {
  return installed.write([&](std::vector<Extension>& list) {
    return remove_installed_extension_locked(list, hotkeys, developer, id);
  });
}

}  // namespace vimo::extension::management
