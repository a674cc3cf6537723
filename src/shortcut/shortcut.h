// Shortcut: a global hotkey as modifiers and one key, and its text form, the one users
// type and the settings store keeps: modifier names and one key name joined by "+",
// such as "ctrl+shift+space" or "Alt+F4". Names are matched without regard to case and
// may carry spaces around them:
//   modifiers  shift; ctrl, control; alt, option; super, meta, cmd, command;
//              cmdorctrl, commandorcontrol (ctrl here)
//   keys       a-z (also keya-keyz), 0-9 (also digit0-digit9), f1-f24, numpad0-numpad9,
//              space, enter/return, tab, escape/esc, backspace, delete/del, insert, home,
//              end, pageup, pagedown, up/down/left/right (also arrowup...), printscreen,
//              and the punctuation keys by name or sign: minus -, equal =, comma ,,
//              period ., slash /, backslash \, semicolon ;, quote ', backquote `,
//              bracketleft [, bracketright ]
// Two shortcuts are equal when their modifiers and keys are; `id` derives a number from
// both. Plain values, usable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vimo::shortcut {

enum Modifier : uint8_t {
  kShift = 1,
  kControl = 2,
  kAlt = 4,
  kSuper = 8,
};

struct Shortcut {
  uint8_t modifiers = 0;  // Modifier bits
  uint16_t key = 0;       // index into the key table (key_code, key_keysym_name)

  uint32_t id() const { return (uint32_t{modifiers} << 16) | key; }
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Parses the text form. The error names what is wrong, e.g. "unknown key `foo`" or
// "`ctrl+shift` has no key".
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// The canonical text, e.g. "ctrl+shift+Space"; parses back to the same shortcut.
std::string to_string(const Shortcut& shortcut);

// The key's code name ("KeyA", "Digit1", "F5", "Space", "Minus").
std::string_view key_code(uint16_t key);
// The key's keysym name on X11 and XKB ("a", "1", "F5", "space", "minus").
std::string_view key_keysym_name(uint16_t key);

}  // namespace vimo::shortcut
