// HotkeyRegistry: the one registry of system-wide hotkeys (the main shortcut, and later
// the hotkeys of extensions and applications). Each registered shortcut has one handler;
// the platform's HotkeyGrabber holds the key on the display and reports its presses and
// releases back through `deliver`.
//
// A shortcut registered twice, or one another program holds, is refused with an error
// text; nothing is half-registered. Key auto-repeat does not reach handlers: a held
// shortcut is delivered as one press and one release.
//
// Owned by the desktop shell. Every member, and every handler call, runs on the main
// thread (REQUIRES: called there); commands hop to it.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "src/shortcut/shortcut.h"

namespace vimo::shortcut {

enum class KeyState { kPressed, kReleased };

using HotkeyHandler = std::function<void(const Shortcut&, KeyState)>;

// The platform's side: holds shortcuts on the display with every combination of the
// lock keys (Caps Lock, Num Lock, Scroll Lock), so a hotkey works whatever their state.
class HotkeyGrabber {
 public:
  virtual ~HotkeyGrabber() = default;
  // An error text when the key does not exist on this keyboard or another program holds
  // the combination; then nothing stays grabbed.
  virtual std::expected<void, std::string> grab(const Shortcut& shortcut) = 0;
  virtual void ungrab(const Shortcut& shortcut) = 0;
};

class HotkeyRegistry {
 public:
  explicit HotkeyRegistry(HotkeyGrabber& grabber) : grabber_(grabber) {}
  HotkeyRegistry(const HotkeyRegistry&) = delete;
  HotkeyRegistry& operator=(const HotkeyRegistry&) = delete;

  // Grabs `shortcut` and attaches `handler`. Errors: "`<shortcut>` is already registered"
  // and the grabber's texts.
  std::expected<void, std::string> register_hotkey(const Shortcut& shortcut, HotkeyHandler handler);
  // Releases `shortcut`; false when it was not registered.
  bool unregister_hotkey(const Shortcut& shortcut);
  bool is_registered(const Shortcut& shortcut) const;
  std::vector<Shortcut> registered() const;

  // Called by the grabber for every key event of a grabbed shortcut. A press of a
  // shortcut already held down (auto-repeat) and events of shortcuts no longer
  // registered are dropped.
  void deliver(const Shortcut& shortcut, KeyState state);

 private:
  struct Entry {
    Shortcut shortcut;
    HotkeyHandler handler;
    bool held = false;
  };
  Entry* find(const Shortcut& shortcut);

  HotkeyGrabber& grabber_;
  std::vector<Entry> entries_;
};

}  // namespace vimo::shortcut
