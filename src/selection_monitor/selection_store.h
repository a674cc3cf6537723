// The selection toolbar's settings as the core keeps them for the pages, across windows
// and restarts: the fields `selectionEnabled`, `iconsOnly` and `toolbarConfig` of the
// pages' "selection-store", held in the key-value store `selection_store` under the key
// `state`. Pure checks plus store reads and writes; any thread.
#pragma once

#include <expected>
#include <string>

#include "lib/json/value.h"
#include "src/settings/kv_store.h"

namespace vimo::selection_monitor {

inline constexpr std::string_view kSelectionStoreName = "selection_store";
// The most buttons a toolbar keeps, and the largest stored state (custom icons are data
// addresses, so a button may be some kilobytes).
inline constexpr std::size_t kMaxToolbarButtons = 64;
inline constexpr std::size_t kMaxSelectionStateBytes = 1024 * 1024;

// `state` reduced to the fields the toolbar keeps: an object whose `selectionEnabled` and
// `iconsOnly` are booleans and whose `toolbarConfig` is a list of button objects; other
// fields are dropped, a missing field stays missing. An error text for anything else
// (not an object, a field of another type, too many buttons, too large).
std::expected<json::Value, std::string> checked_selection_state(const json::Value& state);

// The stored state, or null when none was stored (or what is stored is not a state).
std::expected<json::Value, std::string> read_selection_state(settings::KvStores& stores);

// Checks `state` and stores it; the stored form is returned.
std::expected<json::Value, std::string> write_selection_state(settings::KvStores& stores,
                                                              const json::Value& state);

}  // namespace vimo::selection_monitor
