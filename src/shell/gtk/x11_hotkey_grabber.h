// The system-wide hotkeys on X11: passive key grabs on the root window, one for every
// combination of the lock keys (Caps Lock, Num Lock, Scroll Lock) so a hotkey fires
// whatever their state, with presses and releases reported to the HotkeyRegistry.
//
// A combination another program holds makes the grab fail as a whole (nothing stays
// grabbed) with an error text. A release is matched by the key alone, so letting go of
// the modifiers first still ends the press.
//
// Private to the GTK shell. Built after GTK has opened the display; every member runs on
// the main thread. `attach` must be called once before any grab.
#pragma once

#include <map>
#include <string>

#include "src/shortcut/hotkey_registry.h"

namespace vimo::shell {

class X11HotkeyGrabber final : public shortcut::HotkeyGrabber {
 public:
  X11HotkeyGrabber();
  ~X11HotkeyGrabber() override;
  X11HotkeyGrabber(const X11HotkeyGrabber&) = delete;
  X11HotkeyGrabber& operator=(const X11HotkeyGrabber&) = delete;

  // Starts reporting key events of grabbed shortcuts to `registry` (which outlives this).
  void attach(shortcut::HotkeyRegistry& registry);

  std::expected<void, std::string> grab(const shortcut::Shortcut& shortcut) override;
  void ungrab(const shortcut::Shortcut& shortcut) override;

  // While a hotkey's handler runs, the X server time of its key event (else 0): a window
  // shown in answer passes it on, so the window manager lets it take the focus.
  unsigned long last_event_time() const { return last_event_time_; }

 private:
  struct Grab {
    unsigned int keycode = 0;
    unsigned int modifiers = 0;  // X modifier mask
  };
  struct Impl;
  friend struct Impl;

  std::expected<Grab, std::string> resolve(const shortcut::Shortcut& shortcut) const;
  void on_key(int type, unsigned int keycode, unsigned int state, unsigned long time);

  shortcut::HotkeyRegistry* registry_ = nullptr;
  std::map<uint32_t, std::pair<shortcut::Shortcut, Grab>> grabs_;  // by shortcut id
  std::map<unsigned int, shortcut::Shortcut> down_;                // pressed, by keycode
  unsigned int lock_masks_[3] = {0, 0, 0};  // Caps Lock, Num Lock, Scroll Lock
  unsigned long last_event_time_ = 0;
  bool filtering_ = false;
};

}  // namespace vimo::shell
