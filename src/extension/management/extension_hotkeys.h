// The global hotkeys of installed extensions. A hotkey is owned by its extension (the
// owner "extension:<developer>/<id>/<sub-id>" in the global-shortcut service), so
// unregistering one never releases a shortcut that someone else holds. A registered
// hotkey opens the action its extension had when it was registered: the handler starts
// the open task on the runtime and returns at once.
//
// Blocking (each call waits for the main thread): call off the runtime's workers.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/common/document/on_opened.h"
#include "src/common/extension/extension.h"
#include "src/runtime/runtime.h"
#include "src/shortcut/global_shortcuts.h"

namespace vimo::extension::management {

// Carries out an extension's open action (the program's `open` routine, no extra
// arguments); the failure text is logged by the caller.
using OpenAction =
    std::function<runtime::Task<std::expected<void, std::string>>(common::OnOpened)>;

// The bundle text of messages: ExtensionBundleIdBorrowed { developer: Some("d"),
// extension_id: "e", sub_extension_id: None } (`record` replaces the record name).
std::string bundle_text(const ExtensionBundleId& id,
                        std::string_view record = "ExtensionBundleIdBorrowed");

class ExtensionHotkeys {
 public:
  // Without a service (a shell with no global shortcuts) registering and unregistering
  // succeed and do nothing. Runtime and service outlive this object.
  ExtensionHotkeys(runtime::Runtime& runtime, shortcut::GlobalShortcuts* service, OpenAction open)
      : runtime_(runtime), service_(service), open_(std::move(open)) {}

  // The hotkey of `extension` (a main manifest with the given developer), or for a group or
  // an extension those of its enabled sub-extensions in the order commands, scripts,
  // quicklinks, views; stops at the first failure (those registered before stay). A hotkey
  // on a manifest that cannot be opened is refused with a text that says so.
  std::expected<void, std::string> register_all(const Extension& extension) const;
  // The reverse: the manifest's own hotkey, then those of its enabled sub-extensions.
  std::expected<void, std::string> unregister_all(const Extension& extension) const;
  // The same for `extension`, the main manifest `main` or one of its sub-extensions.
  std::expected<void, std::string> register_all(const Extension& main,
                                                const Extension& extension) const {
    return register_tree(main, extension);
  }
  std::expected<void, std::string> unregister_all(const Extension& main,
                                                  const Extension& extension) const {
    return unregister_tree(main, extension);
  }

  // Registers `hotkey` for the manifest `extension` named by `id`; the open task's messages
  // name the extension by `name`.
  std::expected<void, std::string> register_one(const ExtensionBundleId& id,
                                                const Extension& extension,
                                                std::string_view hotkey, std::string name) const;
  // Releases `hotkey` when the extension `id` holds it.
  std::expected<void, std::string> unregister_one(const ExtensionBundleId& id,
                                                  std::string_view hotkey) const;

 private:
  std::expected<void, std::string> register_tree(const Extension& main, const Extension& e) const;
  std::expected<void, std::string> unregister_tree(const Extension& main,
                                                   const Extension& e) const;

  runtime::Runtime& runtime_;
  shortcut::GlobalShortcuts* service_;
  OpenAction open_;
};

// The owner under which the hotkey of `id` is registered.
std::string extension_hotkey_owner(const ExtensionBundleId& id);

// The reverse, for the hotkeys the service refused: an extension owner gives its bundle id,
// an application's owner the Applications extension's sub-extension of that path (as the
// settings window names an application); any other owner gives nullopt.
std::optional<ExtensionBundleId> bundle_id_of_hotkey_owner(std::string_view owner);

}  // namespace vimo::extension::management
