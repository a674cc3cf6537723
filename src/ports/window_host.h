// WindowHost: the window operations commands ask of the desktop shell. Windows are named
// by label ("main", "settings", "check") and exist for the life of the process.
//
// Every member runs on the main thread (REQUIRES: called there); commands post to it.
// A label the shell does not have is a broken invariant and stops the program.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace vimo {

struct ScreenRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Shows the window, restores it when minimised and gives it the focus.
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  // Sets the window's height (physical pixels), keeps its width, and centres it on its
  // monitor as if it were `placement_height` high.
  virtual void resize_height_and_center(std::string_view label, int32_t height,
                                        int32_t placement_height) = 0;
};

// The top-left corner that centres a window `window_width` wide and `placement_height`
// high on `monitor` (signed arithmetic, division truncating toward zero).
inline std::pair<int32_t, int32_t> centered_position(const ScreenRect& monitor,
                                                     int32_t window_width,
                                                     int32_t placement_height) {
  return {monitor.x + (monitor.width - window_width) / 2,
          monitor.y + (monitor.height - placement_height) / 2};
}

}  // namespace vimo
