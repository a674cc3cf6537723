/*
 * Checks the toolbar's placement on a 1280 by 1024 screen through a table of pointer positions and
 * window sizes; `what` names the failing case in the output.
 */
#include "src/selection_monitor/selection_monitor.h"

#include <gtest/gtest.h>

namespace vimo::selection_monitor {
namespace {

TEST(ToolbarPosition, NextToThePointerAndInsideTheScreen) {
  struct Case {
    const char* what;
    int32_t pointer_x, pointer_y;
    WindowSize window;
    int32_t x, y;
  } cases[] = {
      {"below the pointer, starting left of it", 500, 300, {240, 32}, 476, 312},
      {"above the pointer at the bottom edge", 500, 1010, {240, 32}, 476, 966},
      {"inside the left edge", 10, 300, {240, 32}, 0, 312},
      {"inside the right edge", 1270, 300, {240, 32}, 1040, 312},
      {"a window wider than the screen at its left edge", 600, 300, {2000, 32}, 0, 312},
      {"the top corner", 0, 0, {240, 32}, 0, 12},
  };
  for (const Case& c : cases) {
    SelectedText selected{"text", c.pointer_x, c.pointer_y, 1280, 1024};
    // At the bottom edge 1010 + 12 + 32 = 1054 passes 1024, so y becomes 1010 - 12 - 32 = 966; at
    // the right edge 1270 - 24 = 1246 is cut to 1280 - 240 = 1040.
    WindowPosition placed = toolbar_position(selected, c.window);
    EXPECT_EQ(placed.x, c.x) << c.what;
    EXPECT_EQ(placed.y, c.y) << c.what;
  }
}

}  // namespace
}  // namespace vimo::selection_monitor
