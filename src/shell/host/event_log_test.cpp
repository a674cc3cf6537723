/*
 * Checks the numbered log through its public calls: a table of bounds pushes messages and compares
 * what survives, then one log of three places is read from ids before, inside and past its kept
 * range.
 */
#include "src/shell/host/event_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vimo::shell {
namespace {

using ::testing::ElementsAreArray;

std::vector<std::string> messages(const std::vector<EventLog::Entry>& entries) {
  std::vector<std::string> out;
  for (const EventLog::Entry& e : entries) out.push_back(e.message);
  return out;
}

TEST(EventLog, KeepsTheNewestWithinItsBounds) {
  struct Case {
    std::string_view name;
    size_t max_events;
    size_t max_bytes;
    std::vector<std::string> pushed;
    std::vector<std::string> kept;
  };
  // In the byte case the third push makes 6 bytes against a limit of 5, so dropping "aa" leaves 4.
  for (const Case& c : {
           Case{"within both bounds", 3, 100, {"a", "b"}, {"a", "b"}},
           Case{"too many events", 2, 100, {"a", "b", "c", "d"}, {"c", "d"}},
           Case{"too many bytes", 10, 5, {"aa", "bb", "cc"}, {"bb", "cc"}},
           Case{"the newest stays even alone too large", 10, 3, {"a", "bbbbb"}, {"bbbbb"}},
       }) {
    EventLog log(c.max_events, c.max_bytes);
    for (const std::string& message : c.pushed) log.push(message);
    EXPECT_THAT(messages(log.read_from(0)), ElementsAreArray(c.kept)) << c.name;
    EXPECT_EQ(log.next_id(), c.pushed.size() + 1) << c.name;
    // Ids have no gaps even after drops: four pushes with two kept give 5 - 2 = 3.
    EXPECT_EQ(log.first_id(), log.next_id() - c.kept.size()) << c.name;
  }
}

TEST(EventLog, ReadsOnFromAPlace) {
  EventLog log(3, 100);
  EXPECT_EQ(log.first_id(), 1u);
  EXPECT_TRUE(log.read_from(1).empty());
  for (std::string m : {"a", "b", "c", "d", "e"}) log.push(m);  // ids 1..5; 3..5 kept
  EXPECT_EQ(log.first_id(), 3u);
  EXPECT_EQ(log.next_id(), 6u);
  EXPECT_THAT(messages(log.read_from(1)), ElementsAreArray({"c", "d", "e"}));  // missed 1, 2
  EXPECT_THAT(messages(log.read_from(4)), ElementsAreArray({"d", "e"}));
  EXPECT_EQ(log.read_from(4).front().id, 4u);
  // Id 6 is not given yet, so a reader that has caught up gets nothing, just like one far ahead at
  // 99.
  EXPECT_TRUE(log.read_from(6).empty());
  EXPECT_TRUE(log.read_from(99).empty());
}

}  // namespace
}  // namespace vimo::shell
