/*
 * Takes system-wide shortcuts through passive key grabs on the X root window and reports their
 * presses and releases to a HotkeyRegistry. grab resolves a shortcut to a keycode and modifier
 * mask, asks the server for it and records it in grabs_ when granted. Key events then reach a GDK
 * event filter, which attach installs, and on_key matches presses against grabs_. down_ ties a
 * pressed key to its shortcut until the release. Nothing is delivered before attach has been
 * called.
 */
#include "src/shell/gtk/x11_hotkey_grabber.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shortcut");

namespace vimo::shell {
namespace {

Display* x_display() { return gdk_x11_get_default_xdisplay(); }

// The modifier mask that holds `keysym` (Num Lock, Scroll Lock), or 0 when none does.
unsigned int modifier_mask_of(Display* display, KeySym keysym) {
  KeyCode code = XKeysymToKeycode(display, keysym);
  // Unused slots of the modifier map hold keycode 0, so a search for 0 would match an empty slot
  // and give a false mask.
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned int mask = 0;
  for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      // The map is eight rows of max_keypermod keycodes, one row per modifier bit. With four to a
      // row, index 17 lies in row 4, and 1 << 4 gives 16, which is Mod2Mask.
      if (map->modifiermap[modifier * map->max_keypermod + k] == code) {
        mask = 1u << modifier;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// The bits a shortcut can use. Masking an event's state with them drops lock keys and mouse
// buttons: Ctrl+Shift with Num Lock on Mod2 arrives as 21 and leaves 5.
constexpr unsigned int kHotkeyModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

}  // namespace

struct X11HotkeyGrabber::Impl {
  static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11HotkeyGrabber*>(data);
    auto* event = static_cast<XEvent*>(raw);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    // Grabbed keys report the root as their window because the grabs are set there. Other key
    // events go on to GDK, so typing in the program's own windows still works.
    if (event->xkey.window != DefaultRootWindow(x_display())) return GDK_FILTER_CONTINUE;
    self->on_key(event->type, event->xkey.keycode, event->xkey.state, event->xkey.time);
    return GDK_FILTER_REMOVE;
  }
};

X11HotkeyGrabber::X11HotkeyGrabber() {
  Display* display = x_display();
  lock_masks_[0] = LockMask;
  lock_masks_[1] = modifier_mask_of(display, XK_Num_Lock);
  lock_masks_[2] = modifier_mask_of(display, XK_Scroll_Lock);
  // Auto-repeat then sends presses only, not release-press pairs that look like new presses.
  XkbSetDetectableAutoRepeat(display, True, nullptr);
}

X11HotkeyGrabber::~X11HotkeyGrabber() {
  while (!grabs_.empty()) ungrab(grabs_.begin()->second.first);
  if (filtering_) gdk_window_remove_filter(nullptr, &Impl::filter, this);
}

void X11HotkeyGrabber::attach(shortcut::HotkeyRegistry& registry) {
  // Kept as a plain pointer, so the registry must outlive its use here. A second call swaps the
  // registry without adding the filter twice.
  registry_ = &registry;
  if (!filtering_) {
    gdk_window_add_filter(nullptr, &Impl::filter, this);
    filtering_ = true;
  }
}

std::expected<X11HotkeyGrabber::Grab, std::string> X11HotkeyGrabber::resolve(
    const shortcut::Shortcut& shortcut) const {
  std::string name(shortcut::key_keysym_name(shortcut.key));
  KeySym keysym = XStringToKeysym(name.c_str());
  KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(x_display(), keysym);
  if (code == 0) {
    return std::unexpected(
        fmt::format("the key of `{}` is not on this keyboard", shortcut::to_string(shortcut)));
  }
  Grab grab{code, 0};
  if (shortcut.modifiers & shortcut::kShift) grab.modifiers |= ShiftMask;
  if (shortcut.modifiers & shortcut::kControl) grab.modifiers |= ControlMask;
  if (shortcut.modifiers & shortcut::kAlt) grab.modifiers |= Mod1Mask;
  if (shortcut.modifiers & shortcut::kSuper) grab.modifiers |= Mod4Mask;
  return grab;
}

// Every combination of the lock keys' masks, the empty one first.
static void for_each_lock_combination(const unsigned int (&locks)[3], auto&& f) {
  // X matches the modifiers of a grab exactly, so a grab without the lock bits would not fire
  // while Caps Lock is on. With the masks 2, 16 and 0, bits 0 to 3 give 0, 2, 16 and 18, and bits
  // 4 to 7 are skipped.
  for (unsigned int bits = 0; bits < 8; ++bits) {
    unsigned int mask = 0;
    bool skip = false;
    for (int i = 0; i < 3; ++i) {
      if ((bits & (1u << i)) == 0) continue;
      if (locks[i] == 0) skip = true;  // that lock key does not exist here
      mask |= locks[i];
    }
    if (!skip) f(mask);
  }
}

std::expected<void, std::string> X11HotkeyGrabber::grab(const shortcut::Shortcut& shortcut) {
  auto resolved = resolve(shortcut);
  if (!resolved) return std::unexpected(resolved.error());
  Display* display = x_display();
  GdkDisplay* gdk_display = gdk_display_get_default();
  Window root = DefaultRootWindow(display);
  gdk_x11_display_error_trap_push(gdk_display);
  for_each_lock_combination(lock_masks_, [&](unsigned int locks) {
    XGrabKey(display, static_cast<int>(resolved->keycode), resolved->modifiers | locks, root, False,
             GrabModeAsync, GrabModeAsync);
  });
  // XGrabKey gets no reply, so a refusal comes later as an error; the sync brings it in while the
  // trap is still set.
  XSync(display, False);
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
    // Another client holds at least one of the combinations: release ours again.
    gdk_x11_display_error_trap_push(gdk_display);
    for_each_lock_combination(lock_masks_, [&](unsigned int locks) {
      XUngrabKey(display, static_cast<int>(resolved->keycode), resolved->modifiers | locks, root);
    });
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return std::unexpected(
        fmt::format("`{}` is held by another program", shortcut::to_string(shortcut)));
  }
  // Entered after the server has granted the grab, so a refused shortcut adds no entry for on_key
  // to match.
  grabs_[shortcut.id()] = {shortcut, *resolved};
  return {};
}

void X11HotkeyGrabber::ungrab(const shortcut::Shortcut& shortcut) {
  auto it = grabs_.find(shortcut.id());
  if (it == grabs_.end()) return;
  Grab grab = it->second.second;
  grabs_.erase(it);
  Display* display = x_display();
  GdkDisplay* gdk_display = gdk_display_get_default();
  Window root = DefaultRootWindow(display);
  gdk_x11_display_error_trap_push(gdk_display);
  for_each_lock_combination(lock_masks_, [&](unsigned int locks) {
    XUngrabKey(display, static_cast<int>(grab.keycode), grab.modifiers | locks, root);
  });
  XSync(display, False);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  std::erase_if(down_, [&](const auto& entry) { return entry.second == shortcut; });
}

void X11HotkeyGrabber::on_key(int type, unsigned int keycode, unsigned int state,
                              unsigned long time) {
  if (registry_ == nullptr) return;
  // The time is the hotkey's only while its handler runs: a window shown later for
  // another reason must not pass on a stale time.
  struct Stamp {
    unsigned long& slot;
    ~Stamp() { slot = 0; }
  } stamp{last_event_time_};
  last_event_time_ = time;
  if (type == KeyRelease) {
    // A release is matched by keycode alone, since the modifiers may have been let go before the
    // key.
    auto held = down_.find(keycode);
    if (held == down_.end()) return;
    shortcut::Shortcut released = held->second;
    down_.erase(held);
    registry_->deliver(released, shortcut::KeyState::kReleased);
    return;
  }
  unsigned int modifiers = state & kHotkeyModifiers;
  for (const auto& [id, entry] : grabs_) {
    if (entry.second.keycode == keycode && entry.second.modifiers == modifiers) {
      // Copied before the call, and the loop is left right after it, so the handler may change
      // grabs_ through grab or ungrab.
      shortcut::Shortcut pressed = entry.first;
      down_[keycode] = pressed;
      registry_->deliver(pressed, shortcut::KeyState::kPressed);
      return;
    }
  }
}

}  // namespace vimo::shell
