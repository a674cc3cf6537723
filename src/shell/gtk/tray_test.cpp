#include "src/shell/gtk/tray.h"

#include <gtest/gtest.h>

namespace vimo::shell {
namespace {

TEST(TrayAccelerator, OneNotationWhateverThePageWrote) {
  struct Case {
    std::string_view given, shown;
  };
  const Case cases[] = {
      {"CommandOrControl+Q", "Ctrl+Q"},
      {"ctrl+shift+space", "Ctrl+Shift+Space"},
      {"Shift+CmdOrCtrl+k", "Ctrl+Shift+K"},  // modifiers in one order
      {"alt+meta+F4", "Alt+Super+F4"},
      {"Option+Enter", "Alt+Enter"},
      {"ctrl++", "Ctrl++"},  // the plus key itself
      {"Escape", "Esc"},
      // Not a shortcut: kept as it came.
      {"", ""},
      {"Ctrl+", "Ctrl+"},
      {"ctrl+shift", "ctrl+shift"},
      {"hyper+q", "hyper+q"},
  };
  for (const Case& c : cases) EXPECT_EQ(accelerator_label(c.given), c.shown) << c.given;
}

}  // namespace
}  // namespace vimo::shell
