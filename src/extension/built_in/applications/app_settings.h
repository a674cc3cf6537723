// The per-application settings of the applications source, kept in three key-value stores:
// `app_alias` (application path -> alias), `app_hotkey` (application path -> hotkey text)
// and `disabled_app_list_and_search_path` (`disabled_app_list`: the paths of disabled
// applications; `search_path`: the folders searched for desktop entries). Application
// paths are compared byte for byte.
//
// The stores hold what this program wrote; a value of another shape (a hand-edited file)
// is reported as an error text, not trusted. Any thread (the stores lock themselves);
// changes of the search folders are serialised here.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/settings/kv_store.h"
#include "src/shortcut/global_shortcuts.h"

namespace vimo::extension::applications {

inline constexpr std::string_view kAliasStore = "app_alias";
inline constexpr std::string_view kHotkeyStore = "app_hotkey";
inline constexpr std::string_view kDisabledAndSearchPathStore =
    "disabled_app_list_and_search_path";
inline constexpr std::string_view kDisabledAppListKey = "disabled_app_list";
inline constexpr std::string_view kSearchPathKey = "search_path";

template <class T>
using SettingsResult = std::expected<T, std::string>;

// The start-up preparation of the stores: opens (creating) `app_hotkey` and
// `disabled_app_list_and_search_path`, and writes the missing keys: an empty disabled list
// and `default_paths` as the search folders.
SettingsResult<void> prepare_application_stores(settings::KvStores& stores,
                                                const std::vector<std::string>& default_paths);

SettingsResult<std::vector<std::string>> get_disabled_app_list(settings::KvStores& stores);
SettingsResult<std::vector<std::string>> get_app_search_paths(settings::KvStores& stores);

// Appends `path` unless it is listed already.
SettingsResult<void> add_app_search_path(settings::KvStores& stores, const std::string& path);
// Removes the first entry equal to `path`; writes nothing when none is.
SettingsResult<void> remove_app_search_path(settings::KvStores& stores, std::string_view path);

// The alias stored for `app_path`, or the empty text.
SettingsResult<std::string> get_app_alias(settings::KvStores& stores, std::string_view app_path);
// The hotkey stored for `app_path`, if any.
SettingsResult<std::optional<std::string>> get_app_hotkey(settings::KvStores& stores,
                                                          std::string_view app_path);

// The global-shortcut service the application hotkeys go through; each application's
// hotkey is owned by "application:<path>".
using AppHotkeyService = shortcut::GlobalShortcuts;
std::string app_hotkey_owner(std::string_view app_path);

// Registers the stored hotkey of every application that is not disabled, in the store's
// order; `open_app` is called with the application's path on a press. A hotkey that cannot
// be registered is logged and the others are still registered; the first failure's text is
// returned. Without a service nothing is registered.
SettingsResult<void> register_app_hotkeys(settings::KvStores& stores, AppHotkeyService* service,
                                          std::function<void(std::string)> open_app);

// Unregisters the shortcut of `app_path`, then removes its stored hotkey (a shortcut that
// cannot be released stays stored). Succeeds, with a warning, when none is stored.
SettingsResult<void> unregister_app_hotkey(settings::KvStores& stores, AppHotkeyService* service,
                                           std::string_view app_path);

// Registers `hotkey` for the application at `app_path` (nothing is stored); `open_app` is
// called with the path on a press. Without a service nothing is registered.
SettingsResult<void> register_app_hotkey(AppHotkeyService* service, const std::string& app_path,
                                         std::string_view hotkey,
                                         std::function<void(std::string)> open_app);

// Stores `alias` for `app_path` in `app_alias` (created when missing); an empty alias is
// stored as it is.
SettingsResult<void> set_app_alias(settings::KvStores& stores, std::string_view app_path,
                                   std::string_view alias);
// Stores `hotkey` for `app_path` in `app_hotkey`.
SettingsResult<void> store_app_hotkey(settings::KvStores& stores, std::string_view app_path,
                                      std::string_view hotkey);
// Replaces the list stored under `disabled_app_list`.
SettingsResult<void> set_disabled_app_list(settings::KvStores& stores,
                                           const std::vector<std::string>& paths);
// Every (path, hotkey text) of `app_hotkey`, in the store's order; a value that is not a
// text is an error.
SettingsResult<std::vector<std::pair<std::string, std::string>>> get_app_hotkeys(
    settings::KvStores& stores);

}  // namespace vimo::extension::applications
