/*
 * Walks a main manifest and its sub-extensions to register or release their global hotkeys, and
 * converts between bundle ids and the owner strings given to the shortcut service. Registering and
 * releasing build the owner in the same way, so a release must use the same developer, id and
 * sub-id as the registration. The first failure ends a walk and is returned, with no rollback of
 * earlier steps. When a hotkey fires, its handler spawns the open task on the runtime.
 */
#include "src/extension/management/extension_hotkeys.h"

#include <fmt/format.h>

#include "lib/json/writer.h"
#include "src/extension/built_in/applications/app_settings.h"
#include "src/extension/hits/hits.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::third_party");

namespace vimo::extension::management {

namespace {

// A text as a Rust-like debug literal: double quotes with backslash escapes.
std::string debug_quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : std::string("None");
}

// These types are walked for their sub-extensions when registering; their own hotkey is not
// registered.
bool is_folder(const Extension& e) {
  return e.type == ExtensionType::kGroup || e.type == ExtensionType::kExtension;
}

// Visits direct sub-extensions only; callers recurse through `f`. A disabled entry is skipped
// along with everything beneath it.
template <class F>
std::expected<void, std::string> for_each_enabled_sub(const Extension& main, F&& f) {
  // The loop goes over pointers because a braced list of the optional lists themselves would copy
  // them.
  for (const auto* list : {&main.commands, &main.scripts, &main.quicklinks, &main.views}) {
    if (!*list) continue;
    for (const Extension& sub : **list) {
      if (!sub.enabled) continue;
      if (auto done = f(sub); !done) return done;
    }
  }
  return {};
}

ExtensionBundleId id_of(const Extension& main, const Extension& e) {
  ExtensionBundleId id{main.developer, main.id, std::nullopt};
  // Compares addresses, not ids: `e` must be the very object `main` to count as the main manifest.
  // A copy of it would be given its own id as a sub-extension id, and so a different owner.
  if (&main != &e) id.sub_extension_id = e.id;
  return id;
}

}  // namespace

std::string bundle_text(const ExtensionBundleId& id, std::string_view record) {
  return fmt::format("{} {{ developer: {}, extension_id: {}, sub_extension_id: {} }}", record,
                     optional_text(id.developer), debug_quoted(id.extension_id),
                     optional_text(id.sub_extension_id));
}

// Absent parts become empty text but both slashes stay: id "Calculator" with no developer or
// sub-id gives "extension:/Calculator/".
std::string extension_hotkey_owner(const ExtensionBundleId& id) {
  return "extension:" + id.developer.value_or("") + "/" + id.extension_id + "/" +
         id.sub_extension_id.value_or("");
}

std::optional<ExtensionBundleId> bundle_id_of_hotkey_owner(std::string_view owner) {
  // An owner built from an empty path is just the prefix that application owners share, so the
  // rest of a matching owner is the path.
  const std::string application = applications::app_hotkey_owner("");
  if (owner.starts_with(application)) {
    return ExtensionBundleId{std::nullopt, "Applications",
                             std::string(owner.substr(application.size()))};
  }
  constexpr std::string_view kExtension = "extension:";
  if (!owner.starts_with(kExtension)) return std::nullopt;
  owner.remove_prefix(kExtension.size());
  // Developers and extension ids are folder names, so the first two slashes divide.
  const auto first = owner.find('/');
  // If the first slash is missing, npos is passed on, because npos + 1 would wrap to 0 and search
  // from the start. The single check below then covers both slashes.
  const auto second = first == std::string_view::npos ? first : owner.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // Undoes the empty text written for an absent part, so a developer stored as an empty string
  // also comes back as nullopt.
  auto part = [](std::string_view text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  };
  // For "d/e/s" the slashes are at 1 and 3, so the id is one character from position 2, "e", and
  // the sub-id is "s". Further slashes stay in the sub-id.
  ExtensionBundleId id{part(owner.substr(0, first)),
                       std::string(owner.substr(first + 1, second - first - 1)),
                       part(owner.substr(second + 1))};
  return id;
}

std::expected<void, std::string> ExtensionHotkeys::register_one(const ExtensionBundleId& id,
                                                                const Extension& extension,
                                                                std::string_view hotkey,
                                                                std::string name) const {
  // Done before the service check, so a manifest that cannot be opened is refused even when there
  // is no service.
  std::optional<common::OnOpened> action = on_open(extension);
  if (!action) {
    return std::unexpected(fmt::format(
        "setting hotkey for an extension that cannot be opened, extension ID [{}], extension "
        "type [{}]",
        bundle_text(id), display_text(extension.type)));
  }
  if (service_ == nullptr) return {};
  // The handler owns copies of the open routine, action and name, so it does not refer to this
  // object. Only the runtime is held by reference and must outlive the registration.
  auto handler = [&runtime = runtime_, open = open_, action = std::move(*action),
                  name = std::move(name)] {
    if (!open) return;
    // The coroutine takes its values as parameters, which are copied into its frame. Captures
    // would live in the temporary lambda, which is gone once this statement ends, while the task
    // may still be running. The arguments are copied, not moved, so the next key press finds them
    // intact.
    runtime.spawn([](OpenAction open, common::OnOpened action, std::string name) -> runtime::Task<void> {
      std::expected<void, std::string> opened = co_await open(std::move(action));
      if (!opened) LOG_WARN("failed to open extension [{}], error [{}]", name, opened.error());
    }(open, action, name));
  };
  return service_->register_hotkey(extension_hotkey_owner(id), hotkey, std::move(handler));
}

std::expected<void, std::string> ExtensionHotkeys::unregister_one(const ExtensionBundleId& id,
                                                                  std::string_view hotkey) const {
  if (service_ == nullptr) return {};
  return service_->unregister_hotkey(extension_hotkey_owner(id), hotkey);
}

std::expected<void, std::string> ExtensionHotkeys::register_tree(const Extension& main,
                                                                 const Extension& e) const {
  // The `enabled` flag of `e` itself is not checked here, only those of its sub-extensions, so the
  // caller decides whether a disabled main manifest gets its hotkey.
  if (is_folder(e)) {
    return for_each_enabled_sub(e, [&](const Extension& sub) { return register_tree(main, sub); });
  }
  if (!e.hotkey) return {};
  return register_one(id_of(main, e), e, *e.hotkey, e.id);
}

std::expected<void, std::string> ExtensionHotkeys::unregister_tree(const Extension& main,
                                                                   const Extension& e) const {
  // Unlike registering, this also tries a hotkey found on a group or extension itself.
  if (e.hotkey) {
    if (auto done = unregister_one(id_of(main, e), *e.hotkey); !done) return done;
  }
  if (!is_folder(e)) return {};
  // Disabled sub-extensions are skipped here too, so pass the manifest as it was when registered;
  // one already marked disabled would keep its shortcut.
  return for_each_enabled_sub(e, [&](const Extension& sub) { return unregister_tree(main, sub); });
}

std::expected<void, std::string> ExtensionHotkeys::register_all(const Extension& extension) const {
  // The same object is passed twice so that the address comparison in `id_of` recognises the main
  // manifest.
  return register_tree(extension, extension);
}

std::expected<void, std::string> ExtensionHotkeys::unregister_all(
    const Extension& extension) const {
  return unregister_tree(extension, extension);
}

}  // namespace vimo::extension::management
