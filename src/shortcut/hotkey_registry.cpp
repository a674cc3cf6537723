/*
 * Keeps the registered hotkeys in a plain vector that is searched linearly by shortcut. An entry
 * exists only while its key is grabbed: registering grabs before adding, and unregistering ungrabs
 * before erasing. Key events enter through deliver, which uses the entry's held flag to drop
 * repeats before calling the handler.
 */
#include "src/shortcut/hotkey_registry.h"

#include <fmt/format.h>

#include <algorithm>

#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shortcut");

namespace vimo::shortcut {

std::expected<void, std::string> HotkeyRegistry::register_hotkey(const Shortcut& shortcut,
                                                                 HotkeyHandler handler) {
  // Checked before the grab, so the grabber is not asked twice for a combination it already holds.
  if (find(shortcut) != nullptr) {
    return std::unexpected(fmt::format("`{}` is already registered", to_string(shortcut)));
  }
  if (auto grabbed = grabber_.grab(shortcut); !grabbed) return grabbed;
  entries_.push_back({shortcut, std::move(handler)});
  LOG_DEBUG("registered the hotkey [{}]", to_string(shortcut));
  return {};
}

bool HotkeyRegistry::unregister_hotkey(const Shortcut& shortcut) {
  auto it = std::ranges::find(entries_, shortcut, &Entry::shortcut);
  if (it == entries_.end()) return false;
  grabber_.ungrab(shortcut);
  entries_.erase(it);
  LOG_DEBUG("unregistered the hotkey [{}]", to_string(shortcut));
  return true;
}

bool HotkeyRegistry::is_registered(const Shortcut& shortcut) const {
  return std::ranges::find(entries_, shortcut, &Entry::shortcut) != entries_.end();
}

std::vector<Shortcut> HotkeyRegistry::registered() const {
  std::vector<Shortcut> out;
  for (const Entry& entry : entries_) out.push_back(entry.shortcut);
  return out;
}

void HotkeyRegistry::deliver(const Shortcut& shortcut, KeyState state) {
  Entry* entry = find(shortcut);
  if (entry == nullptr) return;
  bool pressed = state == KeyState::kPressed;
  if (pressed && entry->held) return;  // auto-repeat
  // Set before the handler runs, because the entry pointer may no longer be valid afterwards.
  // Press, press, release therefore reaches the handler as one press and one release.
  entry->held = pressed;
  // A handler may register or unregister hotkeys, which moves the entries: call a copy.
  HotkeyHandler handler = entry->handler;
  handler(shortcut, state);
}

// The pointer is good only until entries_ next changes.
HotkeyRegistry::Entry* HotkeyRegistry::find(const Shortcut& shortcut) {
  auto it = std::ranges::find(entries_, shortcut, &Entry::shortcut);
  return it == entries_.end() ? nullptr : &*it;
}

}  // namespace vimo::shortcut
