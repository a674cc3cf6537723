// hotkey_grab: checks the X11 hotkey grabs against another client on the same display
// (run by smoke.sh on its private X server):
//   - a combination another client holds is refused, and nothing of it stays grabbed;
//   - a grabbed hotkey is held with every combination of Caps Lock and Num Lock, so no
//     other client can take it in any lock state;
//   - unregistering gives it back.
// Prints one line per check; exits non-zero on the first failure.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "src/shell/gtk/x11_hotkey_grabber.h"
#include "src/shortcut/hotkey_registry.h"

namespace {

Display* other = nullptr;
bool failed = false;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) failed = true;
}

int grab_error = 0;
int on_error(Display*, XErrorEvent* event) {
  grab_error = event->error_code;
  return 0;
}

// Whether the other client can grab keysym with these modifiers (released at once).
bool other_can_grab(KeySym keysym, unsigned int modifiers) {
  KeyCode code = XKeysymToKeycode(other, keysym);
  Window root = DefaultRootWindow(other);
  grab_error = 0;
  XGrabKey(other, code, modifiers, root, False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  bool ok = grab_error == 0;
  if (ok) {
    XUngrabKey(other, code, modifiers, root);
    XSync(other, False);
  }
  return ok;
}

vimo::shortcut::Shortcut parse(const char* text) {
  return vimo::shortcut::parse_shortcut(text).value();
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "hotkey_grab: cannot open the display\n");
    return 2;
  }
  other = XOpenDisplay(nullptr);
  if (other == nullptr) return 2;
  XSetErrorHandler(&on_error);

  vimo::shell::X11HotkeyGrabber grabber;
  vimo::shortcut::HotkeyRegistry registry(grabber);
  grabber.attach(registry);
  auto ignore = [](const vimo::shortcut::Shortcut&, vimo::shortcut::KeyState) {};

  // Another client holds ctrl+alt+k first.
  KeyCode k = XKeysymToKeycode(other, XK_k);
  XGrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  auto refused = registry.register_hotkey(parse("ctrl+alt+k"), ignore);
  check(!refused && refused.error() == "`ctrl+alt+KeyK` is held by another program",
        "a combination another client holds is refused: " +
            (refused ? std::string("registered") : refused.error()));
  check(!registry.is_registered(parse("ctrl+alt+k")), "the refused hotkey is not registered");
  XUngrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other));
  XSync(other, False);
  check(other_can_grab(XK_k, ControlMask | Mod1Mask | LockMask),
        "nothing of the refused grab stays held (Caps Lock variant free)");

  auto taken = registry.register_hotkey(parse("ctrl+alt+j"), ignore);
  check(taken.has_value(), "a free combination is registered");
  bool all_held = true;
  for (unsigned int locks :
       {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}}) {
    if (other_can_grab(XK_j, ControlMask | Mod1Mask | locks)) all_held = false;
  }
  check(all_held, "the hotkey is held with Caps Lock and Num Lock in every state");

  auto twice = registry.register_hotkey(parse("Alt+Control+J"), ignore);
  check(!twice, "the same combination cannot be registered twice");

  check(registry.unregister_hotkey(parse("ctrl+alt+j")), "unregistering releases the hotkey");
  check(other_can_grab(XK_j, ControlMask | Mod1Mask), "another client can take it afterwards");

  XCloseDisplay(other);
  return failed ? 1 : 0;
}
