// The global-shortcut service over the hotkey registry: owners, the hop to the main thread.
#include "src/shortcut/global_shortcuts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>

namespace vimo::shortcut {
namespace {

using ::testing::HasSubstr;

// Grants each grab, so the refusals seen in these tests come from the parser or from the
// registry's duplicate check.
class FakeGrabber : public HotkeyGrabber {
 public:
  std::expected<void, std::string> grab(const Shortcut&) override { return {}; }
  void ungrab(const Shortcut&) override {}
};

Shortcut parse(std::string_view text) { return parse_shortcut(text).value(); }

TEST(RegistryGlobalShortcuts, OnlyTheOwnerReleasesAShortcut) {
  runtime::LoopMainThread main_thread;
  FakeGrabber grabber;
  HotkeyRegistry registry(grabber);
  RegistryGlobalShortcuts shortcuts(main_thread, registry);
  // The test waits on this before going on, so the main window's shortcut is in the registry
  // before the owners start.
  std::promise<void> main_is_held;
  // The main window's shortcut, registered directly on the registry, is nobody's here.
  main_thread.post([&] {
    ASSERT_TRUE(registry.register_hotkey(parse("ctrl+shift+space"), [](auto&&...) {}));
    main_is_held.set_value();
  });
  main_is_held.get_future().get();

  int pressed = 0;
  // The handlers add different amounts, 1 here and 10 after the replacement, so the final count
  // tells which one ran.
  ASSERT_TRUE(shortcuts.register_hotkey("extension:a", "ctrl+k", [&] { ++pressed; }));
  EXPECT_THAT(shortcuts.register_hotkey("extension:b", "Ctrl+K", [] {}).error(),
              HasSubstr("is already registered"));
  // The owner registering again replaces its handler.
  ASSERT_TRUE(shortcuts.register_hotkey("extension:a", "ctrl+k", [&] { pressed += 10; }));
  // The parser refuses this before the registry is touched, so the handler registered for ctrl+k
  // stays in place.
  EXPECT_THAT(shortcuts.register_hotkey("extension:a", "ctrl+nokey", [] {}).error(),
              HasSubstr("nokey"));

  // Both calls succeed without releasing anything: the first shortcut has no recorded owner, and
  // the second belongs to extension:a.
  ASSERT_TRUE(shortcuts.unregister_hotkey("extension:a", "ctrl+shift+space"));
  ASSERT_TRUE(shortcuts.unregister_hotkey("extension:b", "ctrl+k"));
  std::promise<std::set<uint32_t>> held;
  main_thread.post([&] {
    // One press reaches the new handler and the release is filtered out, giving 10. The old
    // handler would have left 1, and a release let through would have made 20.
    registry.deliver(parse("ctrl+k"), KeyState::kPressed);
    registry.deliver(parse("ctrl+k"), KeyState::kReleased);
    std::set<uint32_t> ids;
    for (const Shortcut& s : registry.registered()) ids.insert(s.id());
    held.set_value(ids);
  });
  // Waiting here also orders the handler's write to the counter before the test thread reads it
  // below.
  EXPECT_EQ(held.get_future().get(),
            (std::set<uint32_t>{parse("ctrl+shift+space").id(), parse("ctrl+k").id()}));
  EXPECT_EQ(pressed, 10);

  ASSERT_TRUE(shortcuts.unregister_hotkey("extension:a", "ctrl+k"));
  std::promise<bool> released;
  // The registry belongs to the main thread, so the check is posted there and its result comes
  // back through a promise.
  main_thread.post([&] { released.set_value(!registry.is_registered(parse("ctrl+k"))); });
  EXPECT_TRUE(released.get_future().get());
  main_thread.stop();
}

TEST(RegistryGlobalShortcuts, KeepsEachOwnersRefusalUntilItRegistersOrReleases) {
  runtime::LoopMainThread main_thread;
  FakeGrabber grabber;
  HotkeyRegistry registry(grabber);
  RegistryGlobalShortcuts shortcuts(main_thread, registry);
  ASSERT_TRUE(shortcuts.register_hotkey("extension:a", "ctrl+k", [] {}));
  // Two kinds of refusal are set up: this one comes from the registry because extension:a holds
  // the key, the next from the parser.
  ASSERT_FALSE(shortcuts.register_hotkey("extension:b", "ctrl+k", [] {}));
  ASSERT_FALSE(shortcuts.register_hotkey("application:/x", "ctrl+nokey", [] {}));
  auto refusals = shortcuts.refusals();
  ASSERT_EQ(refusals.size(), 2u);
  // The refusals come out of a map keyed by owner, so "application:/x" sorts before "extension:b"
  // although it was refused later.
  EXPECT_EQ(refusals[0].owner, "application:/x");
  EXPECT_EQ(refusals[0].hotkey, "ctrl+nokey");
  EXPECT_THAT(refusals[0].reason, HasSubstr("nokey"));
  EXPECT_EQ(refusals[1].owner, "extension:b");
  EXPECT_THAT(refusals[1].reason, HasSubstr("is already registered"));

  // A different shortcut than the refused one is enough to clear the owner's entry.
  ASSERT_TRUE(shortcuts.register_hotkey("extension:b", "ctrl+j", [] {}));
  // Releasing settles it, even with a text that does not parse.
  EXPECT_FALSE(shortcuts.unregister_hotkey("application:/x", "ctrl+nokey").has_value());
  EXPECT_EQ(shortcuts.refusals(), std::vector<HotkeyRefusal>{});
  main_thread.stop();
}

}  // namespace
}  // namespace vimo::shortcut
