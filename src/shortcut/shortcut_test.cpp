/*
 * Checks the shortcut text form in both directions: a table of texts with the parsed value or
 * exact error each must give, a round trip through the canonical text, and then equality and ids.
 */
#include "src/shortcut/shortcut.h"

#include <gtest/gtest.h>

namespace vimo::shortcut {
namespace {

// An empty `key` marks a refusal; `modifiers` is then not looked at, and `error` must match the
// whole message.
struct Case {
  std::string_view text;
  uint8_t modifiers;
  std::string_view key;  // the key's code; empty when the text is refused
  std::string_view error = "";
};

TEST(ShortcutText, ParsesOrNamesTheFault) {
  const Case cases[] = {
      {"ctrl+shift+space", kControl | kShift, "Space"},
      {"Control+Shift+K", kControl | kShift, "KeyK"},
      {" alt + F4 ", kAlt, "F4"},
      {"super+1", kSuper, "Digit1"},
      {"CmdOrCtrl+Digit9", kControl, "Digit9"},
      {"meta+alt+shift+ctrl+ArrowUp", kSuper | kAlt | kShift | kControl, "ArrowUp"},
      {"ctrl+-", kControl, "Minus"},
      {"ctrl+`", kControl, "Backquote"},
      {"shift+Numpad0", kShift, "Numpad0"},
      {"F24", 0, "F24"},
      {"Return", 0, "Enter"},
      {"", 0, "", "the shortcut is empty"},
      {"   ", 0, "", "the shortcut is empty"},
      {"ctrl+shift", 0, "", "`ctrl+shift` has no key"},
      {"ctrl++a", 0, "", "`ctrl++a` has an empty part"},
      {"ctrl+a+", 0, "", "`ctrl+a+` has an empty part"},
      {"ctrl+a+b", 0, "", "`ctrl+a+b` has more than one key; the key comes last"},
      {"a+ctrl", 0, "", "`a+ctrl` has more than one key; the key comes last"},
      {"ctrl+Ctrl+a", 0, "", "`ctrl+Ctrl+a` names the modifier `Ctrl` twice"},
      {"ctrl+control+a", 0, "", "`ctrl+control+a` names the modifier `control` twice"},
      {"hyper+a", 0, "", "unknown key `hyper`"},
      {"ctrl+F25", 0, "", "unknown key `F25`"},
      {"ctrl+spacebar", 0, "", "unknown key `spacebar`"},
      {"ctrl+é", 0, "", "unknown key `é`"},
  };
  for (const Case& c : cases) {
    // Names the text under test in a failure message, since the rows share the same assertions.
    SCOPED_TRACE(c.text);
    auto parsed = parse_shortcut(c.text);
    if (c.key.empty()) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.error);
      continue;
    }
    // A failed ASSERT ends the whole test, so later rows do not run; it also guards the
    // dereferences below.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(key_code(parsed->key), c.key);
    // The canonical text reads back as the same shortcut.
    EXPECT_EQ(parse_shortcut(to_string(*parsed)), *parsed) << to_string(*parsed);
  }
}

// `a` and `b` differ only in order, spelling and case. Both have modifiers 1 | 2 = 3, so their id
// is 3 * 65536 + key; `c` has 2 and the same key, so its id is 65536 lower.
TEST(ShortcutText, EqualityAndIdFollowModifiersAndKey) {
  auto a = parse_shortcut("ctrl+shift+space");
  auto b = parse_shortcut("Shift+Control+SPACE");
  auto c = parse_shortcut("ctrl+space");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->id(), b->id());
  EXPECT_NE(*a, *c);
  EXPECT_NE(a->id(), c->id());
  EXPECT_EQ(to_string(*a), "ctrl+shift+Space");
  EXPECT_EQ(key_keysym_name(a->key), "space");
}

}  // namespace
}  // namespace vimo::shortcut
