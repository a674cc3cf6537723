/*
 * Keeps the toolbar settings as one JSON value under a single key. Reading and writing both pass
 * through `checked_selection_state`, which copies over the known entries and enforces types and
 * limits, so a state that is handed out has passed the same check as one that is stored.
 */
#include "src/selection_monitor/selection_store.h"

#include "lib/json/writer.h"

namespace vimo::selection_monitor {
namespace {

constexpr std::string_view kStateKey = "state";

}  // namespace

// Absent entries are fine and unknown ones are dropped without an error, but a known entry of the
// wrong type rejects the whole state. An empty object is therefore valid.
std::expected<json::Value, std::string> checked_selection_state(const json::Value& state) {
  if (!state.is_object()) return std::unexpected("the selection state is not an object");
  json::Object kept;
  for (std::string_view flag : {"selectionEnabled", "iconsOnly"}) {
    const json::Value* value = state.find(flag);
    if (value == nullptr) continue;
    if (!value->is_bool()) return std::unexpected("`" + std::string(flag) + "` is not a boolean");
    kept.insert_or_assign(std::string(flag), *value);
  }
  if (const json::Value* buttons = state.find("toolbarConfig")) {
    if (!buttons->is_array()) return std::unexpected("`toolbarConfig` is not a list");
    if (buttons->as_array().size() > kMaxToolbarButtons) {
      return std::unexpected("`toolbarConfig` has more than " + std::to_string(kMaxToolbarButtons) +
                             " buttons");
    }
    // Only the shape is checked: what a button object contains is kept as given.
    for (const json::Value& button : buttons->as_array()) {
      if (!button.is_object()) return std::unexpected("a toolbar button is not an object");
    }
    kept.insert_or_assign("toolbarConfig", *buttons);
  }
  json::Value out(std::move(kept));
  // Measured after filtering, on the compact text, so dropped entries do not count towards the
  // limit.
  if (json::to_compact(out).size() > kMaxSelectionStateBytes) {
    return std::unexpected("the selection state is larger than " +
                           std::to_string(kMaxSelectionStateBytes >> 10) + " KiB");
  }
  return out;
}

std::expected<json::Value, std::string> read_selection_state(settings::KvStores& stores) {
  auto store = stores.open(kSelectionStoreName);
  if (!store) return std::unexpected(store.error().to_string());
  std::optional<json::Value> stored = (*store)->get(kStateKey);
  if (!stored) return json::Value(nullptr);
  auto checked = checked_selection_state(*stored);
  // A stored value that does not pass the check reads as null, as if nothing had been stored, and
  // not as an error.
  return checked ? std::move(*checked) : json::Value(nullptr);
}

std::expected<json::Value, std::string> write_selection_state(settings::KvStores& stores,
                                                              const json::Value& state) {
  auto checked = checked_selection_state(state);
  if (!checked) return checked;
  auto store = stores.open(kSelectionStoreName);
  if (!store) return std::unexpected(store.error().to_string());
  if (auto saved = (*store)->set(kStateKey, *checked); !saved) {
    return std::unexpected(saved.error().to_string());
  }
  return checked;
}

}  // namespace vimo::selection_monitor
