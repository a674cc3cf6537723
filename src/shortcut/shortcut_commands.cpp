/*
 * Keeps two records in agreement: the shortcut text in the settings store, which says what is
 * wanted, and the hotkey registry, which says what is held. Commands that touch the window or the
 * registry go through on_main, which runs one step on the main thread and turns its outcome into
 * null or an error text; reading the stored text needs no hop. Changing a shortcut registers the
 * new one, saves it, then releases the old one, so a failure on the way leaves the old one held.
 * Start-up registers directly, being on the main thread already.
 */
#include "src/shortcut/shortcut_commands.h"

#include <fmt/format.h>

#include <string>

#include "lib/common/panic.h"
#include "lib/json/writer.h"
#include "src/runtime/offload.h"
#include "src/settings/search_settings.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shortcut");

namespace vimo::shortcut {
namespace {

using dispatch::CommandArgs;
using dispatch::error_text;
using dispatch::HandlerResult;

// The handler keeps a reference, so the window must outlive the registration. Releases are
// ignored; otherwise one keystroke would toggle twice and change nothing.
HotkeyHandler toggle_handler(MainWindow& main_window) {
  return [&main_window](const Shortcut&, KeyState state) {
    if (state == KeyState::kPressed) main_window.toggle();
  };
}

// The stored shortcut text, or why there is none.
std::expected<std::string, std::string> stored_shortcut(settings::KvStores& stores) {
  auto store = settings::open_settings_store(stores);
  if (!store) return std::unexpected(store.error());
  std::optional<json::Value> value = (*store)->get(kShortcutKey);
  if (!value) return std::unexpected(std::string("no global shortcut is stored"));
  // A value of another type is an error of its own, not an absence: a stored 42 ends the message
  // with "found: 42".
  if (!value->is_string()) {
    return std::unexpected(fmt::format("VIMO shortcut should be stored as a string, found: {}",
                                       json::to_compact(*value)));
  }
  return value->as_string();
}

// What a main-thread step answers: nothing on success, else the error text.
using Failure = std::optional<std::string>;

// `s` is taken by value because the coroutine outlives its caller's frame; the services it refers
// to must still exist when the work runs.
runtime::Task<HandlerResult> on_main(ShortcutServices s,
                                     std::function<Failure(ShortcutServices&)> work) {
  auto call = [s, work = std::move(work)]() mutable { return work(s); };
  // Two levels of optional: the outer one is empty when the main thread did not run the work, the
  // inner one when the work succeeded.
  std::optional<Failure> failure =
      co_await runtime::run_on_main_thread(s.main_thread, std::move(call));
  if (!failure) co_return error_text("the program is shutting down");
  if (*failure) co_return error_text(std::move(**failure));
  co_return json::Value(nullptr);
}

// Runs on the main thread. Nothing is registered or stored until `key` has parsed.
Failure change_shortcut(ShortcutServices& s, const std::string& key) {
  auto shortcut = parse_shortcut(key);
  if (!shortcut) return fmt::format("invalid shortcut {}", shortcut.error());
  // The shortcut in effect now, released once the new one is in place.
  std::optional<Shortcut> old;
  if (auto text = stored_shortcut(s.stores)) {
    // `old` stays empty when the stored text does not parse or is not held, as after
    // unregister_shortcut; then there is nothing to release at the end.
    if (auto parsed = parse_shortcut(*text); parsed && s.hotkeys.is_registered(*parsed)) {
      old = *parsed;
    }
  }
  // Compared by id, not by text: "Control+K" and "ctrl+k" are the same hotkey, though the stored
  // spelling still changes.
  const bool same = old && old->id() == shortcut->id();
  // Registered before it is stored: a shortcut that cannot be registered never replaces
  // the stored one that works.
  if (same) {
    // Already held with the same handler: only the text is stored anew.
  } else if (auto registered = s.hotkeys.register_hotkey(*shortcut, toggle_handler(s.main_window));
      !registered) {
    return fmt::format("Failed to register new shortcut key '{}'", registered.error());
  }
  auto store = settings::open_settings_store(s.stores);
  // A store that cannot be opened is turned into a failed save, so both cases take the one
  // rollback below. The text is saved as the caller wrote it, not in canonical form.
  settings::KvResult<void> saved = store
                                       ? (*store)->set(kShortcutKey, json::Value(key))
                                       : std::unexpected(settings::KvStoreError{"", store.error()});
  if (!saved) {
    // Undoes only a registration made by this call; when `same`, the hotkey was held before and
    // must stay.
    if (!same) s.hotkeys.unregister_hotkey(*shortcut);
    return fmt::format("failed to save the shortcut: {}", saved.error().message);
  }
  if (old && !same) s.hotkeys.unregister_hotkey(*old);
  return std::nullopt;
}

// The stored text is left in place, so the next start registers the shortcut again.
Failure unregister_shortcut(ShortcutServices& s) {
  auto text = stored_shortcut(s.stores);
  // A missing text and an unreadable one end in the same error slot: the log gets the cause, the
  // caller a fixed text.
  auto shortcut = text ? parse_shortcut(*text) : std::unexpected(text.error());
  if (!shortcut) {
    LOG_ERROR("cannot release the global shortcut: {}", shortcut.error());
    return std::string("failed to unregister shortcut");
  }
  // Releasing a shortcut that is not held leaves the state the caller asked for.
  if (!s.hotkeys.unregister_hotkey(*shortcut)) {
    LOG_DEBUG("the global shortcut [{}] was not registered", *text);
  }
  return std::nullopt;
}

}  // namespace

void register_shortcut_commands(dispatch::CommandTable& table,
                                std::optional<ShortcutServices> services) {
  if (!services) {
    table.add_pending("show_vimo", {});
    table.add_pending("hide_vimo", {});
    table.add_pending("get_current_shortcut", {});
    table.add_pending("change_shortcut", {dispatch::arg<std::string>("key")});
    table.add_pending("unregister_shortcut", {});
    return;
  }
  ShortcutServices s = *services;
  table.add_async("show_vimo", [s](CommandArgs&) {
    return on_main(s, [](ShortcutServices& s) -> Failure {
      s.main_window.show_at_cursor();
      return std::nullopt;
    });
  });
  table.add_async("hide_vimo", [s](CommandArgs&) {
    return on_main(s, [](ShortcutServices& s) -> Failure {
      s.main_window.hide();
      return std::nullopt;
    });
  });
  // This coroutine reads `s` through the closure, so the handler must stay alive until the task
  // ends.
  table.add_async("get_current_shortcut", [s](CommandArgs&) -> runtime::Task<HandlerResult> {
    auto text = stored_shortcut(s.stores);
    if (!text) co_return error_text(text.error());
    co_return json::Value(std::move(*text));
  });
  table.add_async("change_shortcut", [s](CommandArgs& args) {
    // Copied out of `args` here, since the work runs later on another thread.
    std::string key = args.get<std::string>("key");
    return on_main(s, [key](ShortcutServices& s) { return change_shortcut(s, key); });
  });
  table.add_async("unregister_shortcut", [s](CommandArgs&) {
    return on_main(s, [](ShortcutServices& s) { return unregister_shortcut(s); });
  });
}

void enable_shortcut(const ShortcutServices& s) {
  LOG_TRACE("setting up Vimo hotkey");
  auto store = settings::open_settings_store(s.stores);
  if (!store) LOG_ERROR("creating a store should not fail: {}", store.error());

  std::string text(kDefaultShortcut);
  // Without a store the default is used for this run and written nowhere.
  std::optional<json::Value> stored = store ? (*store)->get(kShortcutKey) : std::nullopt;
  std::expected<Shortcut, std::string> shortcut = parse_shortcut(text);
  if (stored && stored->is_string() && parse_shortcut(stored->as_string())) {
    text = stored->as_string();
    shortcut = parse_shortcut(text);
  } else if (store) {
    // An absent value is an ordinary first start and is not logged; only an unusable one is.
    if (stored) {
      LOG_ERROR("the stored shortcut {} is not a valid shortcut text; using [{}]",
                json::to_compact(*stored), text);
    }
    if (auto saved = (*store)->set(kShortcutKey, json::Value(text)); !saved) {
      LOG_ERROR("cannot store the default shortcut: {}", saved.error().message);
    }
  }
  // A stored text gets here only after parsing, so this can fire only for a default that does not
  // parse.
  if (!shortcut)
    panic(fmt::format("default shortcut should never be invalid: {}", shortcut.error()));
  if (auto registered = s.hotkeys.register_hotkey(*shortcut, toggle_handler(s.main_window));
      !registered) {
    LOG_ERROR("cannot register the global shortcut [{}]: {}", text, registered.error());
    return;
  }
  LOG_TRACE("Vimo hotkey has been set");
}

}  // namespace vimo::shortcut
