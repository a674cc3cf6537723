#include "src/common/document/issued_actions.h"

#include <gtest/gtest.h>

#include <string>

namespace vimo::common {
namespace {

OnOpened document(int n) { return OnOpenedDocument{"https://example.org/" + std::to_string(n)}; }

TEST(IssuedActions, KnowsWhatWasHandedOutInAnyKeyOrder) {
  IssuedActions issued;
  auto written = on_opened_from_text(
      R"({"Extension":{"ty":{"Command":{"action":{"exec":"/usr/bin/tool","args":["-x"]}}}}})");
  ASSERT_TRUE(written.has_value());
  issued.remember(*written);
  issued.remember(OnOpenedApplication{"/usr/share/applications/a.desktop"});

  // The same action as the page sends it back, with its keys in another order.
  auto back = on_opened_from_text(
      R"({"Extension":{"ty":{"Command":{"action":{"args":["-x"],"exec":"/usr/bin/tool"}}}}})");
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(issued.was_issued(*back));
  EXPECT_TRUE(issued.was_issued(OnOpenedApplication{"/usr/share/applications/a.desktop"}));

  // Anything else, however close: another argument, another entry, another kind.
  auto other = on_opened_from_text(
      R"({"Extension":{"ty":{"Command":{"action":{"exec":"/bin/sh","args":["-c","x"]}}}}})");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(issued.was_issued(*other));
  EXPECT_FALSE(issued.was_issued(OnOpenedApplication{"/tmp/evil.desktop"}));
  EXPECT_FALSE(issued.was_issued(OnOpenedDocument{"/usr/share/applications/a.desktop"}));
}

TEST(IssuedActions, KeepsTheMostRecentlyHandedOut) {
  IssuedActions issued(3);
  for (int n : {1, 2, 3}) issued.remember(document(n));
  issued.remember(document(1));  // handed out again: now the newest
  issued.remember(document(4));  // pushes out 2, the oldest
  EXPECT_EQ(issued.size(), 3u);
  EXPECT_TRUE(issued.was_issued(document(1)));
  EXPECT_FALSE(issued.was_issued(document(2)));
  EXPECT_TRUE(issued.was_issued(document(3)));
  EXPECT_TRUE(issued.was_issued(document(4)));
}

}  // namespace
}  // namespace vimo::common
