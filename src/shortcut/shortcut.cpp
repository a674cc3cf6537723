/*
 * Translates between hotkey text such as "ctrl+shift+space" and a Shortcut, a set of modifier bits
 * plus a key number. The number is an index into one key table, built on first use, which also
 * supplies each key's code and keysym name. Parsing splits the text at plus signs and looks each
 * part up, first as a modifier and then as a key; to_string goes the other way in one canonical
 * form.
 */
#include "src/shortcut/shortcut.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "lib/common/strings.h"

namespace vimo::shortcut {
namespace {

// A key's position in the table is its number in a Shortcut. The lower-cased code has to be among
// the names, or the text from to_string could not be parsed again.
struct KeyEntry {
  std::string code;
  std::string keysym;
  std::vector<std::string> names;  // lower-case names users may type
};

struct NamedKey {
  std::string_view code;
  std::string_view keysym;
  std::initializer_list<std::string_view> names;
};

// The keys whose names are not generated from a range.
constexpr std::string_view kNone;
// Row order matters: these keys are numbered after the generated ones, so a row inserted in the
// middle renumbers those below it. Names must be lower case, because the typed text is lowered
// before the search.
const NamedKey kNamedKeys[] = {
    {"Space", "space", {"space"}},
    {"Enter", "Return", {"enter", "return"}},
    {"Tab", "Tab", {"tab"}},
    {"Escape", "Escape", {"escape", "esc"}},
    {"Backspace", "BackSpace", {"backspace"}},
    {"Delete", "Delete", {"delete", "del"}},
    {"Insert", "Insert", {"insert"}},
    {"Home", "Home", {"home"}},
    {"End", "End", {"end"}},
    {"PageUp", "Prior", {"pageup"}},
    {"PageDown", "Next", {"pagedown"}},
    {"ArrowUp", "Up", {"up", "arrowup"}},
    {"ArrowDown", "Down", {"down", "arrowdown"}},
    {"ArrowLeft", "Left", {"left", "arrowleft"}},
    {"ArrowRight", "Right", {"right", "arrowright"}},
    {"PrintScreen", "Print", {"printscreen"}},
    {"Minus", "minus", {"minus", "-"}},
    {"Equal", "equal", {"equal", "="}},
    {"Comma", "comma", {"comma", ","}},
    {"Period", "period", {"period", "."}},
    {"Slash", "slash", {"slash", "/"}},
    {"Backslash", "backslash", {"backslash", "\\"}},
    {"Semicolon", "semicolon", {"semicolon", ";"}},
    {"Quote", "apostrophe", {"quote", "'"}},
    {"Backquote", "grave", {"backquote", "`"}},
    {"BracketLeft", "bracketleft", {"bracketleft", "["}},
    {"BracketRight", "bracketright", {"bracketright", "]"}},
};

struct ModifierName {
  std::string_view name;
  Modifier modifier;
};
// Several spellings share one modifier. "cmdorctrl" and its variants mean Control here, while
// plain "cmd" means Super.
constexpr ModifierName kModifierNames[] = {
    {"shift", kShift},
    {"ctrl", kControl},
    {"control", kControl},
    {"cmdorctrl", kControl},
    {"commandorcontrol", kControl},
    {"commandorctrl", kControl},
    {"cmdorcontrol", kControl},
    {"alt", kAlt},
    {"option", kAlt},
    {"super", kSuper},
    {"meta", kSuper},
    {"cmd", kSuper},
    {"command", kSuper},
};

// The order of the loops fixes the numbers: letters take 1 to 26, digits 27 to 36, F1 to F24 37 to
// 60, the numpad 61 to 70, and the named keys start at 71 with Space.
std::vector<KeyEntry> build_key_table() {
  std::vector<KeyEntry> keys;
  keys.push_back({"", "", {}});  // index 0: no key
  for (char c = 'a'; c <= 'z'; ++c) {
    char upper = static_cast<char>(c - 'a' + 'A');
    keys.push_back({fmt::format("Key{}", upper),
                    std::string(1, c),
                    {std::string(1, c), fmt::format("key{}", c)}});
  }
  for (char c = '0'; c <= '9'; ++c) {
    keys.push_back({fmt::format("Digit{}", c),
                    std::string(1, c),
                    {std::string(1, c), fmt::format("digit{}", c)}});
  }
  for (int n = 1; n <= 24; ++n) {
    keys.push_back({fmt::format("F{}", n), fmt::format("F{}", n), {fmt::format("f{}", n)}});
  }
  for (int n = 0; n <= 9; ++n) {
    keys.push_back(
        {fmt::format("Numpad{}", n), fmt::format("KP_{}", n), {fmt::format("numpad{}", n)}});
  }
  for (const NamedKey& key : kNamedKeys) {
    keys.push_back({std::string(key.code), std::string(key.keysym),
                    std::vector<std::string>(key.names.begin(), key.names.end())});
  }
  return keys;
}

const std::vector<KeyEntry>& key_table() {
  // The static is initialised once even when several threads parse at the same time. It is not
  // changed afterwards, so the views handed out by key_code and key_keysym_name stay valid while
  // the program runs.
  static const std::vector<KeyEntry> table = build_key_table();
  return table;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    // Maps ASCII letters only and ignores the locale; bytes of multi-byte characters pass through
    // unchanged.
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

std::optional<Modifier> find_modifier(std::string_view name) {
  for (const ModifierName& entry : kModifierNames) {
    if (entry.name == name) return entry.modifier;
  }
  return std::nullopt;
}

std::optional<uint16_t> find_key(std::string_view name) {
  const std::vector<KeyEntry>& keys = key_table();
  // Starts at 1 because row 0 stands for no key.
  for (size_t i = 1; i < keys.size(); ++i) {
    if (std::ranges::find(keys[i].names, name) != keys[i].names.end()) {
      return static_cast<uint16_t>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  if (trim_white_space(text).empty()) return std::unexpected("the shortcut is empty");
  std::vector<std::string_view> parts;
  // Each pass takes the text up to the next plus sign, and the last pass takes what remains.
  // "ctrl+" leaves an empty last part and is refused, so the plus sign itself cannot be typed as a
  // key.
  for (std::string_view rest = text;;) {
    size_t plus = rest.find('+');
    std::string_view part = trim_white_space(rest.substr(0, plus));
    if (part.empty()) return std::unexpected(fmt::format("`{}` has an empty part", text));
    parts.push_back(part);
    if (plus == std::string_view::npos) break;
    rest = rest.substr(plus + 1);
  }
  Shortcut shortcut;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    bool last = i + 1 == parts.size();
    std::string name = lower(part);
    if (std::optional<Modifier> modifier = find_modifier(name)) {
      // The last part must be a key, so "ctrl+shift" fails here. Together with the check for a key
      // before the end, this means a returned shortcut has exactly one key.
      if (last) return std::unexpected(fmt::format("`{}` has no key", text));
      // Compares the bit and not the spelling, so "ctrl+control+a" is refused too.
      if ((shortcut.modifiers & *modifier) != 0) {
        return std::unexpected(fmt::format("`{}` names the modifier `{}` twice", text, part));
      }
      shortcut.modifiers |= *modifier;
    } else if (std::optional<uint16_t> key = find_key(name)) {
      if (!last) {
        return std::unexpected(fmt::format("`{}` has more than one key; the key comes last", text));
      }
      shortcut.key = *key;
    } else {
      return std::unexpected(fmt::format("unknown key `{}`", part));
    }
  }
  return shortcut;
}

std::string to_string(const Shortcut& shortcut) {
  std::string text;
  // The fixed order makes equal shortcuts read the same however they were typed:
  // "Shift+Control+Space" becomes "ctrl+shift+Space".
  constexpr std::pair<Modifier, std::string_view> kOrder[] = {
      {kControl, "ctrl"}, {kAlt, "alt"}, {kShift, "shift"}, {kSuper, "super"}};
  for (auto [modifier, name] : kOrder) {
    if ((shortcut.modifiers & modifier) != 0) text += fmt::format("{}+", name);
  }
  text += key_code(shortcut.key);
  return text;
}

std::string_view key_code(uint16_t key) {
  const std::vector<KeyEntry>& keys = key_table();
  // A number past the end of the table gives kNone instead of reading outside it.
  return key < keys.size() ? std::string_view(keys[key].code) : kNone;
}

// Keysym names can differ from the codes: PageUp is "Prior" and Enter is "Return".
std::string_view key_keysym_name(uint16_t key) {
  const std::vector<KeyEntry>& keys = key_table();
  return key < keys.size() ? std::string_view(keys[key].keysym) : kNone;
}

}  // namespace vimo::shortcut
