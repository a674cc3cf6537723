/*
 * Keeps the per-application settings (aliases, hotkeys, the disabled list and the search folders)
 * in key-value stores and ties stored hotkeys to the hotkey service. Each operation opens its
 * store by name and turns a store failure into an error text. Aliases and hotkeys are entries
 * keyed by application path, while the two lists are JSON arrays under fixed keys.
 * `prepare_application_stores` has to run before the lists are read, because a missing list is an
 * error whereas a missing alias or hotkey is not. Registering a hotkey with the service and
 * storing it are separate steps that the caller combines.
 */
#include "src/extension/built_in/applications/app_settings.h"

#include <algorithm>
#include <mutex>

#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::built_in::application::with_feature");

namespace vimo::extension::applications {
namespace {

std::string not_loaded(std::string_view store) {
  return "store [" + std::string(store) + "] not found/loaded";
}

// Puts the store's name before the cause, so a caller can pass the text on as it is.
SettingsResult<std::shared_ptr<settings::KvStore>> open(settings::KvStores& stores,
                                                        std::string_view name) {
  auto store = stores.open(name);
  if (!store) return std::unexpected(not_loaded(name) + ": " + store.error().to_string());
  return *store;
}

// The text array under `key`, with the messages for each broken shape.
SettingsResult<std::vector<std::string>> text_list(settings::KvStores& stores,
                                                   std::string_view key,
                                                   std::string_view not_array,
                                                   std::string_view not_text) {
  auto store = open(stores, kDisabledAndSearchPathStore);
  if (!store) return std::unexpected(store.error());
  std::optional<json::Value> value = (*store)->get(key);
  // A missing key is an error here, unlike in `text_entry`, because `prepare_application_stores`
  // writes both lists.
  if (!value) return std::unexpected("key [" + std::string(key) + "] not found");
  const json::Array* array = value->if_array();
  if (array == nullptr) return std::unexpected(std::string(not_array));
  std::vector<std::string> texts;
  texts.reserve(array->size());
  for (const json::Value& item : *array) {
    const std::string* text = item.if_string();
    // One item that is not text fails the whole read; no partial list is returned.
    if (text == nullptr) return std::unexpected(std::string(not_text));
    texts.push_back(*text);
  }
  return texts;
}

// No texts give an empty array, not null, so `text_list` can read the result back.
json::Value to_array(const std::vector<std::string>& texts) {
  json::Array array;
  for (const auto& t : texts) array.emplace_back(t);
  return json::Value(std::move(array));
}

// Read-modify-write of the search folders, one at a time.
std::mutex search_path_mutex;

// Has three outcomes: an error when the store cannot be opened or the value is not text, an empty
// optional when there is no entry, and otherwise a copy of the text.
SettingsResult<std::optional<std::string>> text_entry(settings::KvStores& stores,
                                                      std::string_view store_name,
                                                      std::string_view key,
                                                      std::string_view not_text) {
  auto store = open(stores, store_name);
  if (!store) return std::unexpected(store.error());
  std::optional<json::Value> value = (*store)->get(key);
  if (!value) return std::optional<std::string>();
  const std::string* text = value->if_string();
  if (text == nullptr) return std::unexpected(std::string(not_text));
  return std::optional<std::string>(*text);
}

}  // namespace

SettingsResult<void> prepare_application_stores(settings::KvStores& stores,
                                                const std::vector<std::string>& default_paths) {
  // Opened only to learn early that it loads; nothing is written to it. A failure here returns
  // before any default is stored.
  auto hotkeys = open(stores, kHotkeyStore);
  if (!hotkeys) return std::unexpected(hotkeys.error());
  auto store = open(stores, kDisabledAndSearchPathStore);
  if (!store) return std::unexpected(store.error());
  // Defaults are written only where the key is absent, so an existing list survives every start,
  // even one that has been emptied. This also makes it harmless to run again after a failure
  // halfway.
  if (!(*store)->has(kDisabledAppListKey)) {
    auto set = (*store)->set(kDisabledAppListKey, json::Value(json::Array()));
    if (!set) return std::unexpected(set.error().to_string());
  }
  if (!(*store)->has(kSearchPathKey)) {
    auto set = (*store)->set(kSearchPathKey, to_array(default_paths));
    if (!set) return std::unexpected(set.error().to_string());
  }
  return {};
}

SettingsResult<std::vector<std::string>> get_disabled_app_list(settings::KvStores& stores) {
  return text_list(stores, kDisabledAppListKey, "disabled app list is stored in an array",
                   "app_path is stored in a string");
}

SettingsResult<std::vector<std::string>> get_app_search_paths(settings::KvStores& stores) {
  return text_list(stores, kSearchPathKey, "search path is stored in an array",
                   "search path is stored in a string");
}

SettingsResult<void> add_app_search_path(settings::KvStores& stores, const std::string& path) {
  // Held from the read to the write. Otherwise two calls could both read the old list, and the
  // later write would drop the other's change. `get_app_search_paths` must not take this mutex
  // itself, since it is called with the lock held and std::mutex is not recursive.
  std::lock_guard lock(search_path_mutex);
  auto paths = get_app_search_paths(stores);
  if (!paths) return std::unexpected(paths.error());
  // A folder already listed counts as success and writes nothing. The texts are compared as they
  // stand, so "/a" and "/a/" are two entries.
  if (std::find(paths->begin(), paths->end(), path) != paths->end()) return {};
  // Goes to the end because order matters: `get_all_apps` lets the earlier folder win when two
  // hold the same id.
  paths->push_back(path);
  auto store = open(stores, kDisabledAndSearchPathStore);
  if (!store) return std::unexpected(store.error());
  auto set = (*store)->set(kSearchPathKey, to_array(*paths));
  if (!set) return std::unexpected(set.error().to_string());
  return {};
}

SettingsResult<void> remove_app_search_path(settings::KvStores& stores, std::string_view path) {
  std::lock_guard lock(search_path_mutex);
  auto paths = get_app_search_paths(stores);
  if (!paths) return std::unexpected(paths.error());
  auto found = std::find(paths->begin(), paths->end(), path);
  // Removing a folder that is not listed succeeds without a write.
  if (found == paths->end()) return {};
  paths->erase(found);
  auto store = open(stores, kDisabledAndSearchPathStore);
  if (!store) return std::unexpected(store.error());
  auto set = (*store)->set(kSearchPathKey, to_array(*paths));
  if (!set) return std::unexpected(set.error().to_string());
  return {};
}

SettingsResult<std::string> get_app_alias(settings::KvStores& stores, std::string_view app_path) {
  auto alias = text_entry(stores, kAliasStore, app_path, "app alias should be stored in a string");
  if (!alias) return std::unexpected(alias.error());
  // No entry and a stored empty alias both read as the empty text.
  return alias->value_or("");
}

SettingsResult<std::optional<std::string>> get_app_hotkey(settings::KvStores& stores,
                                                          std::string_view app_path) {
  return text_entry(stores, kHotkeyStore, app_path, "app hotkey should be stored in a string");
}

// Registers every stored hotkey whose application is not disabled. Failing to open the store or
// read the disabled list ends the call before anything is registered. After that, a failure
// affects only its own entry, so an error result can still mean that other hotkeys work. Without a
// service it does nothing and succeeds.
SettingsResult<void> register_app_hotkeys(settings::KvStores& stores, AppHotkeyService* service,
                                          std::function<void(std::string)> open_app) {
  if (service == nullptr) return {};
  auto store = open(stores, kHotkeyStore);
  if (!store) return std::unexpected(store.error());
  auto disabled = get_disabled_app_list(stores);
  if (!disabled) return std::unexpected(disabled.error());
  // One hotkey that cannot be registered (taken by another program, damaged in the store)
  // keeps none of the others from working.
  std::optional<std::string> first_error;
  for (const json::Member& entry : (*store)->entries()) {
    const std::string& path = entry.key;
    const json::Value& hotkey = entry.value;
    // A disabled application's entry stays in the store; it is only not registered.
    if (std::find(disabled->begin(), disabled->end(), path) != disabled->end()) continue;
    const std::string* text = hotkey.if_string();
    // A value that is not text becomes an ordinary registration error, so it takes the same path
    // below. The callback holds its own copies of `open_app` and the path, because it runs after
    // this loop has ended.
    std::expected<void, std::string> registered =
        text == nullptr ? std::unexpected(std::string("hotkey should be stored in a string"))
                        : service->register_hotkey(app_hotkey_owner(path), *text,
                                                   [open_app, path = path] { open_app(path); });
    if (!registered) {
      LOG_ERROR("cannot register the hotkey of application [{}]: {}", path, registered.error());
      // Each failure is logged, but only the first is returned. The move has to follow the log
      // line, which still needs the text.
      if (!first_error) first_error = std::move(registered.error());
    }
  }
  if (first_error) return std::unexpected(std::move(*first_error));
  return {};
}

SettingsResult<void> unregister_app_hotkey(settings::KvStores& stores, AppHotkeyService* service,
                                           std::string_view app_path) {
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // an entry exists. Hence `**hotkey` below is the text itself.
  auto hotkey = get_app_hotkey(stores, app_path);
  if (!hotkey) return std::unexpected(hotkey.error());
  if (!*hotkey) {
    LOG_WARN("unregister an Application hotkey that does not exist app: [{}]", app_path);
    return {};
  }
  // The key is released first: a stored entry is how a key still held can be found again.
  if (service != nullptr) {
    auto released = service->unregister_hotkey(app_hotkey_owner(app_path), **hotkey);
    // Returning here leaves the entry stored, so the call can be repeated.
    if (!released) return released;
  }
  auto store = open(stores, kHotkeyStore);
  if (!store) return std::unexpected(store.error());
  auto removed = (*store)->remove(app_path);
  if (!removed) return std::unexpected(removed.error().to_string());
  // By now the key has been released, so this error concerns only the stored entry.
  if (!*removed) return std::unexpected(std::string("failed to delete application hotkey from store"));
  return {};
}

// Registering and unregistering must use the same owner text, so both build it here:
// "/apps/a.desktop" gives "application:/apps/a.desktop".
std::string app_hotkey_owner(std::string_view app_path) {
  return "application:" + std::string(app_path);
}

// Only tells the service; `store_app_hotkey` makes the hotkey last beyond this run. The callback
// owns its copy of the path, so the caller's string may go away.
SettingsResult<void> register_app_hotkey(AppHotkeyService* service, const std::string& app_path,
                                         std::string_view hotkey,
                                         std::function<void(std::string)> open_app) {
  if (service == nullptr) return {};
  return service->register_hotkey(app_hotkey_owner(app_path), hotkey,
                                  [open_app = std::move(open_app), app_path] { open_app(app_path); });
}

SettingsResult<void> set_app_alias(settings::KvStores& stores, std::string_view app_path,
                                   std::string_view alias) {
  auto store = open(stores, kAliasStore);
  if (!store) return std::unexpected(store.error());
  // An empty alias is stored as an empty text and does not remove the entry.
  auto set = (*store)->set(app_path, json::Value(std::string(alias)));
  if (!set) return std::unexpected(set.error().to_string());
  return {};
}

// Replaces any stored hotkey for the application and leaves the service alone: a key held for the
// old text is not released here. The text is not checked either.
SettingsResult<void> store_app_hotkey(settings::KvStores& stores, std::string_view app_path,
                                      std::string_view hotkey) {
  auto store = open(stores, kHotkeyStore);
  if (!store) return std::unexpected(store.error());
  auto set = (*store)->set(app_path, json::Value(std::string(hotkey)));
  if (!set) return std::unexpected(set.error().to_string());
  return {};
}

// Replaces the whole list, so the caller passes every disabled path and not just a new one. An
// empty vector stores an empty array, which reads back as nothing disabled.
SettingsResult<void> set_disabled_app_list(settings::KvStores& stores,
                                           const std::vector<std::string>& paths) {
  auto store = open(stores, kDisabledAndSearchPathStore);
  if (!store) return std::unexpected(store.error());
  auto set = (*store)->set(kDisabledAppListKey, to_array(paths));
  if (!set) return std::unexpected(set.error().to_string());
  return {};
}

// Returns pairs of application path and hotkey, including those of disabled applications. One
// damaged value fails the whole call, whereas `register_app_hotkeys` skips past it and goes on.
SettingsResult<std::vector<std::pair<std::string, std::string>>> get_app_hotkeys(
    settings::KvStores& stores) {
  auto store = open(stores, kHotkeyStore);
  if (!store) return std::unexpected(store.error());
  std::vector<std::pair<std::string, std::string>> out;
  for (const json::Member& entry : (*store)->entries()) {
    const std::string* text = entry.value.if_string();
    if (text == nullptr) return std::unexpected(std::string("hotkey should be stored in a string"));
    out.emplace_back(entry.key, *text);
  }
  return out;
}

}  // namespace vimo::extension::applications
