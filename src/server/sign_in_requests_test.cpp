// The binding of a sign-in callback to a sign-in this program started.
#include "src/server/sign_in_requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace vimo::server {
namespace {

using ::testing::HasSubstr;
using Clock = SignInRequests::Clock;

TEST(SignInRequests, AcceptsOnlyItsOwnUnexpiredRequestsOnce) {
  // The lambda reads `now` by reference, so moving `now` forward below moves time for `requests`
  // without waiting.
  Clock::time_point now{};
  SignInRequests requests([&] { return now; }, std::chrono::minutes(10));
  std::string r1 = requests.start("s1");
  std::string r2 = requests.start("s1");
  std::string r3 = requests.start("s2");
  EXPECT_THAT(r1, ::testing::MatchesRegex(
                      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_NE(r1, r2);

  // The rows run in order against one object and build on each other: r3 is refused for s1 and
  // then accepted for s2, so a refusal does not use a request up, while r1 is accepted once and
  // then refused with the same arguments.
  struct Case {
    std::string request;
    std::string server;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"made-up", "s1", "was not started by this program"},
      {r3, "s1", "was started for another server"},
      {r1, "s1", ""},
      {r1, "s1", "has been used already"},  // a replayed link
      {r3, "s2", ""},
  };
  for (const Case& c : cases) {
    std::expected<void, std::string> taken = requests.accept(c.request, c.server);
    if (c.refusal.empty()) {
      EXPECT_TRUE(taken.has_value()) << c.request << ": " << taken.error();
    } else {
      ASSERT_FALSE(taken.has_value()) << c.request;
      EXPECT_THAT(taken.error(), HasSubstr(c.refusal));
    }
  }

  now += std::chrono::minutes(10);  // r2's time is up
  // Exactly ten minutes after the start already counts as expired.
  EXPECT_THAT(requests.accept(r2, "s1").error(), HasSubstr("has expired"));
  now += std::chrono::hours(2);  // long forgotten
  // After this start only the new request is left: the used r1 and r3 are gone along with the
  // expired r2.
  requests.start("s1");
  EXPECT_THAT(requests.accept(r2, "s1").error(), HasSubstr("was not started by this program"));
  EXPECT_EQ(requests.size(), 1u);
}

// A thousand starts with nothing accepted leave at most 256 remembered, while the ids stay
// distinct.
TEST(SignInRequests, ATableThatCannotGrowWithoutBound) {
  SignInRequests requests;
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(requests.start("s1"));
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_LE(requests.size(), 256u);
}

}  // namespace
}  // namespace vimo::server
