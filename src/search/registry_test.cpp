/*
 * Walks one registry through register, replace and remove with fake sources, and checks that a
 * snapshot taken earlier keeps its own handles. The steps build on each other, so their order
 * matters.
 */
#include "src/search/registry.h"

#include <gtest/gtest.h>

#include "src/search/fake_sources_test.h"

namespace vimo::search {
namespace {

using testing::FakeSource;

TEST(SearchSourceRegistry, RegisterReplacesByIdAndSnapshotsStayUsable) {
  SearchSourceRegistry registry;
  EXPECT_TRUE(registry.get_sources().empty());
  EXPECT_EQ(registry.get_source("a"), nullptr);

  auto first = std::make_shared<FakeSource>(QuerySource{"local", "a", "one"},
                                            std::vector<std::pair<common::Document, double>>{});
  auto second = std::make_shared<FakeSource>(QuerySource{"local", "a", "two"},
                                             std::vector<std::pair<common::Document, double>>{});
  registry.register_source(first);
  // Taken between the two registrations, so it must keep `first` while the registry moves on to
  // `second` under the same id.
  auto snapshot = registry.get_sources();
  registry.register_source(second);
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0], first);  // still held, still usable
  EXPECT_EQ(snapshot[0]->get_type().name, "one");
  EXPECT_EQ(registry.get_source("a"), second);
  EXPECT_EQ(registry.get_sources().size(), 1u);

  registry.register_source(std::make_shared<FakeSource>(
      QuerySource{"local", "b", "b"}, std::vector<std::pair<common::Document, double>>{}));
  EXPECT_EQ(registry.get_sources().size(), 2u);
  registry.remove_source("a");
  // Repeating a removal and naming an unknown id must both change nothing; only `b` remains.
  registry.remove_source("a");
  registry.remove_source("unknown");
  EXPECT_EQ(registry.get_source("a"), nullptr);
  EXPECT_EQ(registry.get_sources().size(), 1u);
  EXPECT_EQ(first.use_count(), 2);  // `first` and `snapshot`: the registry let go
}

}  // namespace
}  // namespace vimo::search
