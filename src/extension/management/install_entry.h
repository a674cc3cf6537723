// The two changes installation and uninstallation make to the live list of installed
// extensions. Blocking (hotkeys wait for the main thread): call off the runtime's workers.
//
// The `*_locked` forms work on the list an InstalledExtensions::write already holds, for a
// caller that keeps the write lock over its own file work; the others take the lock.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/extension/management/extension_hotkeys.h"
#include "src/extension/management/installed.h"
#include "src/common/extension/extension.h"

namespace vimo::extension::management {

// After an installation: puts `extension` (its `developer` set, asset paths resolved to the
// installed folder, as the loader leaves them) into the list: in the place of an entry with
// the same developer and id, whose hotkeys are unregistered first, else at the end. The new
// manifest's hotkeys are not registered (that happens at the next start). A failure to
// unregister the old hotkeys is returned and the list is left as it was.
std::expected<void, std::string> add_installed_extension_locked(std::vector<Extension>& list,
                                                                const ExtensionHotkeys& hotkeys,
                                                                Extension extension);
std::expected<void, std::string> add_installed_extension(InstalledExtensions& installed,
                                                         const ExtensionHotkeys& hotkeys,
                                                         Extension extension);

struct RemovedExtension {
  Extension manifest;
  // Why its hotkeys (its own and those of its enabled sub-extensions) could not all be
  // unregistered; it is removed from the list all the same.
  std::optional<std::string> hotkey_error;
};

// Before an uninstallation deletes the files: unregisters the hotkeys of the extension
// (`developer`, `id`) and takes it out of the list, the others keeping their order.
// Aliases live in the manifest and go with it. Not installed: "The extension we are trying
// to uninstall [<developer>/<id>] does not exist".
std::expected<RemovedExtension, std::string> remove_installed_extension_locked(
    std::vector<Extension>& list, const ExtensionHotkeys& hotkeys, std::string_view developer,
    std::string_view id);
std::expected<RemovedExtension, std::string> remove_installed_extension(
    InstalledExtensions& installed, const ExtensionHotkeys& hotkeys, std::string_view developer,
    std::string_view id);

}  // namespace vimo::extension::management
