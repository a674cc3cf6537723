/*
 * Checks the key table through both of its consumers: the C++ lookup against hand-written cases,
 * and the generated script against the table itself. The first test pins which keys belong in the
 * table, while the second follows the table and so needs no edit when a row is added.
 */
#include "src/shell/gtk/key_suppression.h"

#include <gtest/gtest.h>

namespace vimo::shell {
namespace {

TEST(KeySuppression, BrowserKeysOnlyAndShiftTabLetThrough) {
  struct Case {
    std::string_view code;
    bool ctrl, shift, alt;
    bool suppressed;
  };
  // The refused cases sit one step away from table rows: KeyR without Ctrl, KeyI without Shift,
  // and Ctrl+R with Alt held, which the lookup turns down before it reads the table.
  const Case cases[] = {
      {"F5", false, false, false, true},
      {"F5", true, false, false, true},
      {"F5", false, true, false, true},
      {"KeyR", true, false, false, true},
      {"KeyR", true, true, false, true},
      {"KeyI", true, true, false, true},
      {"KeyF", true, false, false, true},
      {"KeyG", true, true, false, true},
      {"F3", false, false, false, true},
      {"F7", false, false, false, true},
      {"KeyJ", true, false, false, true},
      {"KeyU", true, false, false, true},
      {"KeyO", true, false, false, true},
      {"KeyP", true, true, false, true},
      // Backward keyboard navigation keeps working.
      {"Tab", false, true, false, false},
      {"Tab", false, false, false, false},
      // Editing keys and look-alikes are the page's.
      {"KeyC", true, false, false, false},
      {"KeyV", true, false, false, false},
      {"KeyR", false, false, false, false},
      {"KeyI", true, false, false, false},
      {"KeyR", true, false, true, false},
      {"F4", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.code << " ctrl=" << c.ctrl << " shift=" << c.shift << " alt=" << c.alt);
    EXPECT_EQ(is_suppressed(c.code, c.ctrl, c.shift, c.alt, false), c.suppressed);
  }
}

TEST(KeySuppression, TheScriptCarriesEveryKey) {
  std::string script = key_suppression_script();
  for (const SuppressedKey& key : suppressed_keys()) {
    std::string id =
        std::string(key.code) + ":" + (key.ctrl ? "1" : "0") + ":" + (key.shift ? "1" : "0");
    // The quotes are part of the search, so an id counts only as a whole entry and not as the tail
    // of a longer one.
    EXPECT_NE(script.find("'" + id + "'"), std::string::npos) << id;
  }
  // Leaving out the modifiers and closing quote makes this catch Tab in whatever combination.
  EXPECT_EQ(script.find("'Tab:"), std::string::npos);
}

}  // namespace
}  // namespace vimo::shell
