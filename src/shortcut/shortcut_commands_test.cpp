/*
 * Runs the shortcut commands through a real dispatcher, hotkey registry, main window and in-memory
 * store, with fakes for the key grabber and the window port. A test first runs enable_shortcut on
 * the main thread, then invokes commands or delivers key events, and checks the replies, the
 * store, the registry and the fakes. The helpers block until their work is done, which lets the
 * test thread read the fakes afterwards without a lock.
 */
#include "src/ports/recording_event_sink.h"
#include "src/shortcut/shortcut_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/dispatch/dispatcher.h"
#include "src/runtime/runtime.h"
#include "src/settings/memory_kv_store.h"
#include "src/settings/search_settings.h"

namespace vimo::shortcut {
namespace {

using dispatch::Reply;

// Holds shortcuts by id, so different spellings of one shortcut count as one. `grabbed` shows what
// is held now; a test fills `taken_elsewhere` to make a grab fail.
class FakeGrabber : public HotkeyGrabber {
 public:
  std::expected<void, std::string> grab(const Shortcut& s) override {
    if (taken_elsewhere.contains(s.id())) {
      return std::unexpected(fmt::format("`{}` is held by another program", to_string(s)));
    }
    grabbed.insert(s.id());
    return {};
  }
  void ungrab(const Shortcut& s) override { grabbed.erase(s.id()); }
  std::set<uint32_t> grabbed;
  std::set<uint32_t> taken_elsewhere;
};

// Only `visible` changes. The pointer stays at (10, 10) on a single 1920 by 1080 monitor, which
// gives show_at_cursor fixed geometry to work with.
struct FakeWindow : MainWindowPort {
  bool is_visible() override { return visible; }
  double scale_factor() override { return 1; }
  std::pair<int32_t, int32_t> cursor_position() override { return {10, 10}; }
  std::expected<std::optional<Monitor>, std::string> monitor_at(double, double) override {
    return Monitor{"only", {0, 0, 1920, 1080}};
  }
  std::expected<std::pair<int32_t, int32_t>, std::string> outer_size() override {
    return std::pair{680, 590};
  }
  std::expected<void, std::string> set_position(int32_t, int32_t) override { return {}; }
  void show_and_focus() override { visible = true; }
  void hide() override { visible = false; }
  bool visible = false;
};

// value() throws on a text that does not parse, so a mistyped shortcut in a test fails at once.
Shortcut parse(std::string_view text) { return parse_shortcut(text).value(); }

// Members are declared in order of dependence: the registry after its grabber, the main window
// after its port and event sink, the dispatcher last. Destruction runs the other way, so none
// outlives what it refers to.
class ShortcutCommands : public ::testing::Test {
 protected:
  ShortcutCommands() {
    dispatch::CommandTable table;
    register_shortcut_commands(table, services());
    // The dispatcher takes over a filled table, and filling it needs the other members; hence the
    // optional, set in the constructor body.
    dispatcher_.emplace(runtime_, std::move(table));
  }
  ~ShortcutCommands() override {
    main_thread_.stop();
    runtime_.shutdown();
  }

  ShortcutServices services() { return {main_thread_, stores_, registry_, main_window_}; }

  // Blocks until the reply arrives, which also keeps `reply` alive for the callback. Must not be
  // called on the main thread: a command that hops there would wait for the thread that is waiting
  // for it.
  Reply call(std::string_view name, std::string_view args = "{}") {
    std::promise<Reply> reply;
    dispatcher_->invoke(name, *json::parse(args), [&](Reply r) { reply.set_value(std::move(r)); });
    return reply.get_future().get();
  }
  static std::string text(const Reply& reply) { return json::to_compact(reply.value); }

  // Runs `f` on the main thread and waits for it.
  template <class F>
  void on_main(F f) {
    // `f` and `done` are captured by reference, which holds because this frame waits below.
    // Calling it from the main thread itself would never return.
    std::promise<void> done;
    main_thread_.post([&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }
  // Delivers both halves of a keystroke, so a handler that also acted on the release would toggle
  // twice and fail the visibility checks.
  void press(std::string_view shortcut) {
    on_main([&] {
      registry_.deliver(parse(shortcut), KeyState::kPressed);
      registry_.deliver(parse(shortcut), KeyState::kReleased);
    });
  }
  std::optional<json::Value> stored() {
    return (*settings::open_settings_store(stores_))->get(kShortcutKey);
  }

  runtime::Runtime runtime_{2, 1};
  runtime::LoopMainThread main_thread_;
  settings::MemoryKvStores stores_;
  FakeGrabber grabber_;
  HotkeyRegistry registry_{grabber_};
  FakeWindow window_;
  RecordingEventSink events_;
  MainWindow main_window_{window_, events_};
  std::optional<dispatch::Dispatcher> dispatcher_;
};

TEST_F(ShortcutCommands, FirstStartStoresTheDefaultAndItsPressToggles) {
  on_main([&] { enable_shortcut(services()); });
  EXPECT_EQ(stored(), json::Value("ctrl+shift+space"));
  EXPECT_EQ(text(call("get_current_shortcut")), R"("ctrl+shift+space")");
  press("ctrl+shift+space");
  EXPECT_TRUE(window_.visible);
  press("ctrl+shift+space");
  EXPECT_FALSE(window_.visible);

  Reply shown = call("show_vimo");
  EXPECT_TRUE(shown.ok);
  EXPECT_TRUE(window_.visible);
  EXPECT_TRUE(call("hide_vimo").ok);
  EXPECT_FALSE(window_.visible);
}

TEST_F(ShortcutCommands, AStoredShortcutIsUsedAndABrokenOneReplacedByTheDefault) {
  ASSERT_TRUE((*settings::open_settings_store(stores_))->set(kShortcutKey, json::Value("alt+k")));
  on_main([&] { enable_shortcut(services()); });
  EXPECT_TRUE(registry_.is_registered(parse("alt+k")));

  // The second case has its own store, grabber and registry, because registry_ already holds
  // "alt+k" from the first. The number 42 stands for a value of the wrong type.
  settings::MemoryKvStores other;
  ASSERT_TRUE((*settings::open_settings_store(other))->set(kShortcutKey, json::Value(42)));
  FakeGrabber grabber;
  HotkeyRegistry registry(grabber);
  on_main([&] { enable_shortcut({main_thread_, other, registry, main_window_}); });
  EXPECT_TRUE(registry.is_registered(parse("ctrl+shift+space")));
  EXPECT_EQ((*settings::open_settings_store(other))->get(kShortcutKey),
            json::Value("ctrl+shift+space"));
}

// The two refusals come from different steps: "hyper" fails in parsing, before the registry is
// asked, and "alt+space" fails at the grab, before anything is saved.
TEST_F(ShortcutCommands, ChangingFailsWithTheTwoTextsAndKeepsTheStoredShortcut) {
  on_main([&] { enable_shortcut(services()); });
  Reply bad = call("change_shortcut", R"({"key": "ctrl+hyper"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(text(bad), R"("invalid shortcut unknown key `hyper`")");

  grabber_.taken_elsewhere.insert(parse("alt+space").id());
  Reply taken = call("change_shortcut", R"({"key": "alt+space"})");
  EXPECT_FALSE(taken.ok);
  EXPECT_EQ(text(taken),
            R"("Failed to register new shortcut key '`alt+Space` is held by another program'")");
  // A shortcut that cannot be registered never replaces the one that works.
  EXPECT_EQ(text(call("get_current_shortcut")), R"("ctrl+shift+space")");
}

// After the first release the old text is still stored but not held, so the change finds no old
// shortcut to release.
TEST_F(ShortcutCommands, ChangingAddsTheNewShortcutAndUnregisterReleasesTheStoredOne) {
  on_main([&] { enable_shortcut(services()); });
  ASSERT_TRUE(call("unregister_shortcut").ok);
  EXPECT_FALSE(registry_.is_registered(parse("ctrl+shift+space")));

  Reply changed = call("change_shortcut", R"({"key": "Control+Shift+K"})");
  ASSERT_TRUE(changed.ok) << text(changed);
  // The reply keeps the typed spelling, while the press below uses another one and still reaches
  // the handler.
  EXPECT_EQ(text(call("get_current_shortcut")), R"("Control+Shift+K")");
  press("ctrl+shift+k");
  EXPECT_TRUE(window_.visible);

  ASSERT_TRUE(call("unregister_shortcut").ok);
  EXPECT_TRUE(grabber_.grabbed.empty());
  // Releasing what is not held is no failure.
  EXPECT_TRUE(call("unregister_shortcut").ok);
}

TEST_F(ShortcutCommands, ChangingReleasesTheOldShortcutSoChangingBackWorks) {
  on_main([&] { enable_shortcut(services()); });
  // The first three changes go away from the default, back and away again; going back would fail
  // if a replaced shortcut stayed registered. The last repeats the current one and must neither
  // register twice nor release it.
  for (std::string_view key : {"alt+k", "ctrl+shift+space", "alt+k", "alt+k"}) {
    Reply changed = call("change_shortcut", fmt::format(R"({{"key": "{}"}})", key));
    ASSERT_TRUE(changed.ok) << key << ": " << text(changed);
    EXPECT_EQ(registry_.registered().size(), 1u) << key;
    EXPECT_TRUE(registry_.is_registered(parse(key))) << key;
  }
  EXPECT_EQ(grabber_.grabbed.size(), 1u);
  press("alt+k");
  EXPECT_TRUE(window_.visible);
}

}  // namespace
}  // namespace vimo::shortcut
