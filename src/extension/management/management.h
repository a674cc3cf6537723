// The work of the commands that switch, alias, bind, list, query and open extensions.
//
// A bundle id without a developer names a built-in extension ("Applications", where a
// sub-extension id is an application's path, "Calculator", "File Search", "AIOverview",
// "QuickAIAccess"); with a developer, an installed one. An installed extension is changed
// in its plugin.json first (which is what a restart reads back), then in memory, so a
// failed write leaves both as they were and the command can be retried; a failure of a
// later step leaves the earlier ones done and is returned as the error text.
//
// Installed extensions: the write lock is held from the lookup to the last step, file
// rewrite and hotkey registration included. Everything here but open_third_party_extension
// is blocking: run it on the blocking pool.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/value.h"
#include "src/extension/management/services.h"
#include "src/common/extension/extension.h"
#include "src/runtime/runtime.h"

namespace vimo::extension::management {

std::expected<void, std::string> enable_extension(const ExtensionServices& s,
                                                  const ExtensionBundleId& id);
std::expected<void, std::string> disable_extension(const ExtensionServices& s,
                                                   const ExtensionBundleId& id);

// An empty alias is stored as "" (not removed).
std::expected<void, std::string> set_extension_alias(const ExtensionServices& s,
                                                     const ExtensionBundleId& id,
                                                     const std::string& alias);
// Replaces the extension's hotkey: the old one is released (and cleared), the new one is
// stored and then registered; a shortcut the service refuses stays stored, unregistered.
std::expected<void, std::string> register_extension_hotkey(const ExtensionServices& s,
                                                            const ExtensionBundleId& id,
                                                            const std::string& hotkey);
std::expected<void, std::string> unregister_extension_hotkey(const ExtensionServices& s,
                                                             const ExtensionBundleId& id);

// The installed manifests in their order, then the five built-ins (their files brought up
// to date), reduced by the filters: `list_enabled` drops what is switched off, `type` keeps
// sub-extensions and main extensions of that type (group and extension are refused with
// "filtering in folder extensions is pointless"), `query` keeps what has it in its name or
// alias (lower case); with any filter, folders left empty are dropped.
std::expected<std::vector<Extension>, std::string> list_extensions(
    const ExtensionServices& s, const std::optional<std::string>& query,
    std::optional<ExtensionType> type, bool list_enabled);

// Whether `extension`'s name or alias, in lower case, holds `query` in lower case (an empty
// query matches everything).
bool extension_matches_query(std::string_view query, const Extension& extension);

// Whether the extension, sub-extension or application is switched on: a built-in source
// by its being registered, an application by its absence from the disabled list, the other
// built-ins by their manifest, an installed one by its flags (a sub-extension's and its
// main extension's).
std::expected<bool, std::string> is_extension_enabled(const ExtensionServices& s,
                                                      const ExtensionBundleId& id);

// Why an installed extension could not be opened; its JSON form is
// {"ExtensionNotFound": {"bundle_id": {...}}}, {"ExtensionCannotBeOpened": {"bundle_id":
// {...}}} or {"OnOpenedOpenError": {"msg": "..."}}.
struct OpenThirdPartyExtensionError {
  enum class Kind { kExtensionNotFound, kExtensionCannotBeOpened, kOnOpenedOpenError } kind;
  ExtensionBundleId bundle_id;  // the first two kinds
  std::string msg;              // kOnOpenedOpenError
  json::Value to_json() const;
};

// Opens the installed extension or sub-extension `id` with its open action. The action is
// taken under the read lock; the open itself runs without it.
runtime::Task<std::expected<void, OpenThirdPartyExtensionError>> open_third_party_extension(
    ExtensionServices s, ExtensionBundleId id);

}  // namespace vimo::extension::management
