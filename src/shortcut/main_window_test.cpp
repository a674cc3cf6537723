#include "src/shortcut/main_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace vimo::shortcut {
namespace {

struct Events : EventSink {
  void emit(std::string_view event, json::Value payload) override {
    names.emplace_back(event);
    EXPECT_TRUE(payload.is_null());
  }
  std::vector<std::string> names;
};

// Two monitors side by side at scale 2: "left" 1920x1080 and "right" 1280x500 (lower
// than the placement height), both in physical pixels.
struct FakeWindow : MainWindowPort {
  bool is_visible() override { return visible; }
  double scale_factor() override { return 2; }
  std::pair<int32_t, int32_t> cursor_position() override { return cursor; }
  std::expected<std::optional<Monitor>, std::string> monitor_at(double x, double y) override {
    asked.emplace_back(x, y);
    if (fail_monitor) return std::unexpected(std::string("no screen"));
    for (const Monitor& m : monitors) {
      // The point is logical; the areas are physical.
      if (x * 2 >= m.area.x && x * 2 < m.area.x + m.area.width && y * 2 >= m.area.y &&
          y * 2 < m.area.y + m.area.height) {
        return m;
      }
    }
    return std::nullopt;
  }
  std::expected<std::pair<int32_t, int32_t>, std::string> outer_size() override {
    return std::pair{1360, 1180};
  }
  std::expected<void, std::string> set_position(int32_t x, int32_t y) override {
    moves.emplace_back(x, y);
    return {};
  }
  void show_and_focus() override { visible = true; }
  void hide() override { visible = false; }

  bool visible = false;
  bool fail_monitor = false;
  std::pair<int32_t, int32_t> cursor{100, 100};
  std::vector<Monitor> monitors{{"left", {0, 0, 1920, 1080}}, {"right", {1920, 0, 1280, 500}}};
  std::vector<std::pair<double, double>> asked;
  std::vector<std::pair<int32_t, int32_t>> moves;
};

using Moves = std::vector<std::pair<int32_t, int32_t>>;

TEST(MainWindow, ShowsOnTheMonitorUnderThePointerAndMovesOnlyOnChange) {
  FakeWindow window;
  Events events;
  MainWindow main(window, events);

  main.show_at_cursor();
  // The pointer's physical position is halved before the monitor is looked up.
  EXPECT_EQ(window.asked.front(), (std::pair<double, double>{50, 50}));
  // Centred horizontally; placed as if 590 high: (1080 - 590) / 2 = 245.
  EXPECT_EQ(window.moves, (Moves{{280, 245}}));
  EXPECT_TRUE(window.visible);

  main.hide();
  main.show_at_cursor();  // same monitor: the window stays where it is
  EXPECT_EQ(window.moves.size(), 1u);

  window.cursor = {2500, 10};
  main.show_at_cursor();
  // A monitor lower than 590: the top lies above the monitor's, truncated toward zero.
  EXPECT_EQ(window.moves.back(), (std::pair<int32_t, int32_t>{1920 + (1280 - 1360) / 2, -45}));
  EXPECT_EQ(events.names, (std::vector<std::string>{"show-vimo", "show-vimo", "show-vimo"}));
}

TEST(MainWindow, WithoutAMonitorOrANameItStillShows) {
  FakeWindow window;
  Events events;
  MainWindow main(window, events);

  window.cursor = {9000, 9000};  // on no monitor
  main.show_at_cursor();
  window.fail_monitor = true;
  main.toggle();  // visible: hides
  main.toggle();  // the monitor query fails: shown where it was
  EXPECT_TRUE(window.moves.empty());
  EXPECT_TRUE(window.visible);
  EXPECT_EQ(events.names.size(), 2u);

  // A nameless monitor moves the window every time: there is no name to compare.
  window.fail_monitor = false;
  window.monitors = {{std::nullopt, {0, 0, 1920, 1080}}};
  window.cursor = {10, 10};
  main.show_at_cursor();
  main.show_at_cursor();
  EXPECT_EQ(window.moves.size(), 2u);
}

}  // namespace
}  // namespace vimo::shortcut
