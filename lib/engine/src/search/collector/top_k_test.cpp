#include "lib/engine/src/search/collector/top_k.h"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vimo::engine {
namespace {

std::vector<DocId> ids(const std::vector<Hit>& hits) {
  std::vector<DocId> out;
  for (const auto& h : hits) out.push_back(h.doc_id);
  return out;
}

TEST(TopKCollector, KeepsTheBestAndCountsAll) {
  TopKCollector c(2);
  for (DocId d = 0; d < 5; ++d) c.offer({d, static_cast<float>(d + 1)});  // 1..5
  EXPECT_EQ(c.total(), 5u);
  // The fifth hit (2k + 1) triggered the first cut: threshold is the 2nd best, 4.
  EXPECT_EQ(c.threshold(), 4.0f);
  c.offer({9, 4.0f});  // equal to the threshold: dropped
  EXPECT_EQ(c.buffered(), 2u);
  c.offer({10, 4.5f});
  EXPECT_EQ(c.buffered(), 3u);
  EXPECT_THAT(ids(c.finish()), ::testing::ElementsAre(4, 10));
  EXPECT_EQ(c.total(), 7u);
}

TEST(TopKCollector, SizeZeroKeepsNothingAndSetsNoThreshold) {
  TopKCollector c(0);
  for (DocId d = 0; d < 3; ++d) c.offer({d, 1.0f});
  EXPECT_FALSE(c.threshold().has_value());
  EXPECT_TRUE(c.finish().empty());
  EXPECT_EQ(c.total(), 3u);
}

TEST(TopKCollector, NanScoresAreNeverDroppedAndRankByDocId) {
  TopKCollector c(1);
  c.offer({5, 3.0f});
  c.offer({6, 2.0f});
  c.offer({7, 1.0f});  // cut: threshold 3
  c.offer({1, NAN});   // never dropped
  auto hits = c.finish();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].doc_id, 1u);  // against a NaN, the lower id ranks first

  std::vector<Hit> many;
  for (DocId d = 0; d < 200; ++d) many.push_back({200 - d, d % 3 == 0 ? NAN : float(d % 17)});
  sort_hits(many);  // must not misbehave with an inconsistent order
  EXPECT_EQ(many.size(), 200u);
}

// A window offered at once keeps, counts and cuts exactly as its hits offered one by one.
TEST(TopKCollector, AWindowIsOfferedAsItsHitsOneByOne) {
  std::vector<Hit> window;
  for (DocId d = 0; d < 300; ++d) {
    window.push_back({d, d % 11 == 0 ? NAN : static_cast<float>((d * 7) % 13)});
  }
  for (const std::uint64_t k : {0u, 1u, 3u, 10u, 400u}) {
    TopKCollector one_by_one(k), at_once(k);
    for (const Hit& hit : window) one_by_one.offer(hit);
    at_once.offer_all(std::span<const Hit>(window).first(100));
    at_once.offer_all(std::span<const Hit>(window).subspan(100));
    EXPECT_EQ(at_once.total(), one_by_one.total()) << k;
    EXPECT_EQ(at_once.buffered(), one_by_one.buffered()) << k;
    EXPECT_EQ(ids(at_once.finish()), ids(one_by_one.finish())) << k;
  }
}

TEST(TopKCollector, HugeSizeDoesNotOverflow) {
  TopKCollector c(UINT64_MAX);
  for (DocId d = 0; d < 10; ++d) c.offer({d, float(d)});
  EXPECT_EQ(c.finish().size(), 10u);
}

TEST(TopKCollector, DebugForm) {
  EXPECT_EQ(hits_debug_form({{3, 1.5f}, {4, 1.0f}}),
            "[Hit { doc_id: 3, score: 1.5 }, Hit { doc_id: 4, score: 1.0 }]");
}

}  // namespace
}  // namespace vimo::engine
