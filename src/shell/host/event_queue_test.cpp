/*
 * Checks the bounded queue by pushing past its limits and comparing the messages taken with the
 * drop count, then follows one queue through two spells of dropping to see that each is reported
 * once.
 */
#include "src/shell/host/event_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vimo::shell {
namespace {

using ::testing::ElementsAreArray;

TEST(EventQueue, KeepsTheNewestWithinItsBounds) {
  struct Case {
    std::string_view name;
    size_t max_events;
    size_t max_bytes;
    std::vector<std::string> pushed;
    std::vector<std::string> kept;
  };
  for (const Case& c : {
           Case{"within both bounds", 3, 100, {"a", "b"}, {"a", "b"}},
           Case{"too many events", 2, 100, {"a", "b", "c", "d"}, {"c", "d"}},
           Case{"too many bytes", 10, 5, {"aa", "bb", "cc"}, {"bb", "cc"}},
           Case{"the newest stays even alone too large", 10, 3, {"a", "bbbbb"}, {"bbbbb"}},
       }) {
    EventQueue queue(c.max_events, c.max_bytes);
    for (const std::string& message : c.pushed) queue.push(message);
    std::deque<std::string> taken = queue.take();
    EXPECT_THAT(taken, ElementsAreArray(c.kept)) << c.name;
    // Taking the messages leaves the drop count alone, so it can still be checked here.
    EXPECT_EQ(queue.dropped(), c.pushed.size() - c.kept.size()) << c.name;
    EXPECT_TRUE(queue.empty()) << c.name;
  }
}

TEST(EventQueue, ReportsEachSpellOfDroppingOnce) {
  EventQueue queue(2, 4);
  EXPECT_FALSE(queue.push("ab"));
  EXPECT_FALSE(queue.push("cd"));
  // Three messages of 6 bytes exceed both limits; dropping "ab" brings them back to exactly 2
  // messages and 4 bytes.
  EXPECT_TRUE(queue.push("ef"));  // the first drop
  EXPECT_FALSE(queue.push("gh"));
  EXPECT_EQ(queue.take_dropped(), 2u);
  EXPECT_EQ(queue.dropped(), 0u);

  // Without this, "ef" and "gh" would still fill the queue and pushing "ij" would already start a
  // new spell.
  queue.take();  // frees its room: the next two fit again
  EXPECT_FALSE(queue.push("ij"));
  EXPECT_FALSE(queue.push("kl"));
  EXPECT_TRUE(queue.push("mn"));  // a new spell is reported again
}

}  // namespace
}  // namespace vimo::shell
