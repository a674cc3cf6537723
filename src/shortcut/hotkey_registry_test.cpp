/*
 * Exercises the registry against an in-memory grabber, calling deliver directly in place of a
 * display's key events. The tests cover refused registrations leaving nothing behind, the
 * filtering of repeated presses, and a handler that changes the registry while it is running.
 */
#include "src/shortcut/hotkey_registry.h"

#include <gtest/gtest.h>

#include <set>

namespace vimo::shortcut {
namespace {

// Grabs like a display would: what another program holds is refused.
class FakeGrabber : public HotkeyGrabber {
 public:
  std::expected<void, std::string> grab(const Shortcut& s) override {
    // A refused grab returns before the insert, which keeps the HotkeyGrabber rule that nothing
    // stays grabbed after an error.
    if (taken_elsewhere.contains(s.id())) return std::unexpected(std::string("held elsewhere"));
    grabbed.insert(s.id());
    return {};
  }
  void ungrab(const Shortcut& s) override { grabbed.erase(s.id()); }

  std::set<uint32_t> grabbed;
  std::set<uint32_t> taken_elsewhere;
};

Shortcut parse(std::string_view text) { return parse_shortcut(text).value(); }

TEST(HotkeyRegistry, RefusesConflictsWithoutHalfRegistering) {
  FakeGrabber grabber;
  HotkeyRegistry registry(grabber);
  int calls = 0;
  auto count = [&](const Shortcut&, KeyState) { ++calls; };

  ASSERT_TRUE(registry.register_hotkey(parse("ctrl+shift+space"), count));
  // The same combination written differently is the same hotkey.
  auto twice = registry.register_hotkey(parse("Shift+Control+Space"), count);
  ASSERT_FALSE(twice);
  // The message uses the canonical form, not the text typed: modifiers in a fixed order, then the
  // key's code, hence the capital in "Space".
  EXPECT_EQ(twice.error(), "`ctrl+shift+Space` is already registered");

  grabber.taken_elsewhere.insert(parse("alt+space").id());
  auto taken = registry.register_hotkey(parse("alt+space"), count);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "held elsewhere");
  EXPECT_FALSE(registry.is_registered(parse("alt+space")));
  // The refused shortcut has no entry, so the event is dropped and the counter stays at 0.
  registry.deliver(parse("alt+space"), KeyState::kPressed);
  EXPECT_EQ(calls, 0);

  EXPECT_TRUE(registry.unregister_hotkey(parse("ctrl+shift+space")));
  // The second call finds no entry and returns false without reaching the grabber.
  EXPECT_FALSE(registry.unregister_hotkey(parse("ctrl+shift+space")));
  EXPECT_TRUE(grabber.grabbed.empty());
  EXPECT_TRUE(registry.registered().empty());
}

TEST(HotkeyRegistry, DeliversOnePressPerHoldToItsOwnHandler) {
  FakeGrabber grabber;
  HotkeyRegistry registry(grabber);
  std::vector<std::string> seen;
  auto record = [&](std::string name) {
    // The name is copied into each handler because the parameter is gone once record returns; the
    // list is shared by reference.
    return [&seen, name](const Shortcut&, KeyState state) {
      seen.push_back(name + (state == KeyState::kPressed ? " down" : " up"));
    };
  };
  ASSERT_TRUE(registry.register_hotkey(parse("ctrl+a"), record("a")));
  ASSERT_TRUE(registry.register_hotkey(parse("ctrl+b"), record("b")));

  registry.deliver(parse("ctrl+a"), KeyState::kPressed);
  registry.deliver(parse("ctrl+a"), KeyState::kPressed);  // auto-repeat
  registry.deliver(parse("ctrl+a"), KeyState::kReleased);
  registry.deliver(parse("ctrl+b"), KeyState::kPressed);
  registry.deliver(parse("ctrl+c"), KeyState::kPressed);  // not registered
  registry.deliver(parse("ctrl+a"), KeyState::kPressed);
  // Six events give four records: the repeated press of a and the unregistered ctrl+c are dropped.
  // The last press of a counts again because the release cleared its held flag.
  EXPECT_EQ(seen, (std::vector<std::string>{"a down", "a up", "b down", "a down"}));
}

TEST(HotkeyRegistry, AHandlerMayUnregisterItself) {
  FakeGrabber grabber;
  HotkeyRegistry registry(grabber);
  int calls = 0;
  Shortcut once = parse("ctrl+o");
  // Unregistering erases the entry that holds this handler, and registering ctrl+p changes the
  // vector again. The handler can go on running because deliver calls a copy.
  ASSERT_TRUE(registry.register_hotkey(once, [&](const Shortcut& s, KeyState) {
    ++calls;
    registry.unregister_hotkey(s);
    ASSERT_TRUE(registry.register_hotkey(parse("ctrl+p"), [](const Shortcut&, KeyState) {}));
  }));
  registry.deliver(once, KeyState::kPressed);
  // Finds no entry any more. A second run of the handler would also fail its assertion, as ctrl+p
  // is already registered.
  registry.deliver(once, KeyState::kPressed);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(registry.is_registered(parse("ctrl+p")));
}

}  // namespace
}  // namespace vimo::shortcut
