/*
 * Checks the window protocol on leaves and combinators, first with small hand-traced lists and
 * then against set operations on random ones. Some tests call next_batch directly to pin down
 * continue points, while others drain through collect_all and compare whole results. Scores serve
 * as markers: each child gets its own value, so a result shows which child an entry's score came
 * from. Two helper leaves add what plain lists cannot do, namely fail partway and record the
 * windows they are asked for.
 */
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/engine/src/search/iterator/except.h"
#include "lib/engine/src/search/iterator/intersection.h"
#include "lib/engine/src/search/iterator/union.h"
#include "lib/engine/src/search/iterator/wrapper.h"
#include "tests/support/result_matchers.h"

namespace vimo::engine {
namespace {

using ::testing::ElementsAre;
using ::vimo::testing::IsOk;
using ::vimo::testing::IsOkAndHolds;

// Drops the scores, for checks where only membership and order matter.
std::vector<DocId> ids_of(const std::vector<ScoredDoc>& docs) {
  std::vector<DocId> ids;
  for (const auto& d : docs) ids.push_back(d.doc_id);
  return ids;
}

// A leaf that fails when it is pulled past `fail_after` entries.
DocIdIteratorPtr failing_leaf(std::vector<DocId> ids, std::size_t fail_after) {
  // The list and its cursor sit behind a shared_ptr, so copies of the callable advance one common
  // position, and the lambda can change it without being mutable.
  auto state = std::make_shared<std::pair<std::vector<DocId>, std::size_t>>(std::move(ids), 0);
  return make_function_iterator([state, fail_after]() -> Result<std::optional<ScoredDoc>> {
    auto& [list, next] = *state;
    // Tested before the end of the list, so a fail_after equal to the list's size gives an error
    // where the leaf would otherwise have ended. With {5, 600, 700} and 2, the pulls give 5, then
    // 600, then EIO.
    if (next == fail_after) return std::unexpected(Error::io_errno(EIO));
    if (next == list.size()) return std::nullopt;
    return ScoredDoc{list[next++], 1.0f};
  });
}

TEST(WrapperIterator, FollowsTheWindowProtocol) {
  auto it = make_doc_id_list_iterator({3, 5, 900, 901, 5000});
  std::vector<ScoredDoc> out;
  // A window without documents reports the next one.
  EXPECT_THAT(it->next_batch(0, 3, out), IsOkAndHolds(std::optional<DocId>(3)));
  EXPECT_TRUE(out.empty());
  // 900 lies beyond the window, so it is reported but not consumed. The entries carry 0.0f because
  // no score was passed to the factory.
  EXPECT_THAT(it->next_batch(3, 512, out), IsOkAndHolds(std::optional<DocId>(900)));
  EXPECT_THAT(out, ElementsAre(ScoredDoc{3, 0.0f}, ScoredDoc{5, 0.0f}));
  // Jumping past 900 and 901 consumes them for good.
  EXPECT_THAT(it->next_batch(4000, 4512, out), IsOkAndHolds(std::optional<DocId>(5000)));
  EXPECT_TRUE(out.empty());
  // A lower start does not rewind: only 5000 was still pending, so 3, 5, 900 and 901 do not come
  // back.
  EXPECT_THAT(it->next_batch(0, 6000, out), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(ids_of(out), ElementsAre(5000));
  // Asking an exhausted iterator again must keep answering nothing, with out left empty.
  for (int i = 0; i < 2; ++i) {
    EXPECT_THAT(it->next_batch(0, 6000, out), IsOkAndHolds(std::nullopt));
    EXPECT_TRUE(out.empty());
  }
}

TEST(WrapperIterator, RefusesASourceOutOfOrder) {
  // The ids must ascend strictly, so the repeated 9 is refused just as a smaller id would be.
  auto it = make_doc_id_list_iterator({4, 9, 9});
  auto all = collect_all(*it);
  ASSERT_FALSE(all.has_value());
  EXPECT_TRUE(all.error().is<Error::DataCorrupted>());
}

TEST(SingleDocIterator, HoldsAtMostOneEntry) {
  SingleDocIterator empty;
  std::vector<ScoredDoc> out;
  EXPECT_THAT(empty.next_batch(0, 10, out), IsOkAndHolds(std::nullopt));
  SingleDocIterator one(700, 2.5f);
  // 700 is at or above the end of the window, so it is only reported here and is yielded by the
  // next call, after which nothing remains.
  EXPECT_THAT(one.next_batch(0, 512, out), IsOkAndHolds(std::optional<DocId>(700)));
  EXPECT_THAT(one.next_batch(700, 1212, out), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(out, ElementsAre(ScoredDoc{700, 2.5f}));
}

TEST(UnionIterator, KeepsTheFirstChildsScoreForADuplicate) {
  std::vector<DocIdIteratorPtr> children;
  children.push_back(make_scored_list_iterator({{7, 2.0f}}));
  children.push_back(make_scored_list_iterator({{1, 9.0f}, {7, 3.0f}}));
  auto all = collect_all(*make_union(std::move(children)));
  // Id 7 is in both lists and appears once, with 2.0 from the first child and not 3.0 from the
  // second. Id 1 comes from the second child alone and keeps its 9.0.
  EXPECT_THAT(all, IsOkAndHolds(ElementsAre(ScoredDoc{1, 9.0f}, ScoredDoc{7, 2.0f})));
}

TEST(UnionIterator, ManyChildrenMergeInOrderWithTheEarliestChildsScore) {
  // Odd and even numbers of children, so that a run is left over in some merge rounds.
  for (int child_count : {3, 5, 8}) {
    // Seeding with the child count makes every run use the same lists.
    std::mt19937 rng(child_count);
    std::vector<DocIdIteratorPtr> children;
    std::map<DocId, float> expected;  // the first child's score of each id
    for (int c = 0; c < child_count; ++c) {
      std::set<DocId> ids;
      while (ids.size() < 300) ids.insert(rng() % 3000);
      std::vector<ScoredDoc> list;
      for (DocId id : ids) {
        list.push_back({id, static_cast<float>(c)});
        // emplace leaves an existing key alone, so an id keeps the score of the lowest-numbered
        // child that holds it, which is the rule under test. The map also yields the ids in
        // ascending order for want.
        expected.emplace(id, static_cast<float>(c));
      }
      children.push_back(make_scored_list_iterator(std::move(list)));
    }
    std::vector<ScoredDoc> want;
    for (const auto& [id, score] : expected) want.push_back({id, score});
    EXPECT_THAT(collect_all(*make_union(std::move(children)), 512), IsOkAndHolds(want))
        << child_count;
  }
}

TEST(Combinators, WithOneChildOrNone) {
  std::vector<DocIdIteratorPtr> none;
  EXPECT_THAT(collect_all(*make_union(std::move(none))), IsOkAndHolds(::testing::IsEmpty()));
  std::vector<DocIdIteratorPtr> none2;
  EXPECT_THAT(collect_all(*make_intersection(std::move(none2))),
              IsOkAndHolds(::testing::IsEmpty()));
  std::vector<DocIdIteratorPtr> one;
  one.push_back(make_doc_id_list_iterator({2, 4}, 1.5f));
  // A lone child is passed straight through, so its own score of 1.5 must arrive unchanged.
  EXPECT_THAT(collect_all(*make_intersection(std::move(one))),
              IsOkAndHolds(ElementsAre(ScoredDoc{2, 1.5f}, ScoredDoc{4, 1.5f})));
}

TEST(IntersectionIterator, JumpsToTheLargestContinuePointAndEndsWithAnyChild) {
  // The rare child's continue point moves the window past the common child's documents,
  // and the first child's running out ends the intersection.
  std::vector<DocIdIteratorPtr> children;
  children.push_back(make_doc_id_list_iterator({1, 2, 3, 600, 601, 5000, 5001}));
  children.push_back(make_doc_id_list_iterator({2, 5001, 9000}));
  IntersectionIterator<> it(std::move(children));
  std::vector<ScoredDoc> out;
  // Only 2 is common below 512. The second list's next id after it is 5001, larger than anything
  // the first list reports, so the window may skip 600, 601 and 5000.
  EXPECT_THAT(it.next_batch(0, 512, out), IsOkAndHolds(std::optional<DocId>(5001)));
  EXPECT_THAT(ids_of(out), ElementsAre(2));
  // The first list ends at 5001, so the result is nothing although the second still holds 9000.
  EXPECT_THAT(it.next_batch(5001, 5513, out), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(ids_of(out), ElementsAre(5001));

  std::vector<DocIdIteratorPtr> ended;
  ended.push_back(make_doc_id_list_iterator({1}));
  ended.push_back(make_doc_id_list_iterator({1, 2000, 9000}));
  IntersectionIterator<> short_first(std::move(ended));
  EXPECT_THAT(short_first.next_batch(0, 512, out), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(ids_of(out), ElementsAre(1));
}

// A child with a given cost that records the windows it is asked for.
class CostedChild final : public DocIdIterator {
 public:
  // lows is not owned and must outlive the child, which writes to it on every call.
  CostedChild(DocIdIteratorPtr inner, std::uint64_t cost, std::vector<DocId>* lows)
      : inner_(std::move(inner)), cost_(cost), lows_(lows) {}
  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override {
    // filter_batch is not overridden, so its default comes through here too, and the low recorded
    // then is the first document still standing.
    lows_->push_back(low);
    return inner_->next_batch(low, high, out);
  }
  std::uint64_t cost() const override { return cost_; }

 private:
  DocIdIteratorPtr inner_;
  std::uint64_t cost_;
  std::vector<DocId>* lows_;
};

TEST(IntersectionIterator, LeadsWithTheCheapestChildAndKeepsTheFirstChildsScores) {
  std::vector<DocId> common_ids, common_lows, rare_lows;
  for (DocId id = 0; id < 5000; ++id) common_ids.push_back(id);
  std::vector<DocIdIteratorPtr> children;
  // The first child is the dear one, at cost 40 against 1, so the order of asking differs from
  // child order while the scores must still be the first child's 1.0.
  children.push_back(std::make_unique<CostedChild>(make_doc_id_list_iterator(common_ids, 1.0f),
                                                   40, &common_lows));
  children.push_back(std::make_unique<CostedChild>(make_doc_id_list_iterator({7, 4321}, 2.0f), 1,
                                                   &rare_lows));
  IntersectionIterator<> it(std::move(children));
  EXPECT_THAT(it.cost(), 1u);
  EXPECT_THAT(collect_all(it), IsOkAndHolds(ElementsAre(ScoredDoc{7, 1.0f}, ScoredDoc{4321, 1.0f})));
  // The common child is asked only where the rare one has a document.
  EXPECT_THAT(common_lows, ElementsAre(7, 4321));
}

TEST(ExceptIterator, IsDrivenUntilBothChildrenEnd) {
  ExceptIterator it(make_doc_id_list_iterator({3, 8}), make_doc_id_list_iterator({8, 4000}));
  std::vector<ScoredDoc> out;
  // The included list has run out after 8, yet the excluded one still holds 4000, and the smaller
  // of the two continue points is the only one present. 8 is removed because both lists have it.
  EXPECT_THAT(it.next_batch(0, 512, out), IsOkAndHolds(std::optional<DocId>(4000)));
  EXPECT_THAT(ids_of(out), ElementsAre(3));
  EXPECT_THAT(it.next_batch(4000, 4512, out), IsOkAndHolds(std::nullopt));
  EXPECT_TRUE(out.empty());
}

TEST(Combinators, PassAChildErrorUp) {
  std::vector<DocIdIteratorPtr> u;
  u.push_back(make_doc_id_list_iterator({1, 2, 3}));
  u.push_back(failing_leaf({5, 600, 700}, 2));
  EXPECT_FALSE(collect_all(*make_union(std::move(u))).has_value());

  std::vector<DocIdIteratorPtr> i;
  i.push_back(failing_leaf({5, 600, 700}, 2));
  // The healthy child holds the same ids, so the intersection cannot end early and has to reach
  // the failing pull.
  i.push_back(make_doc_id_list_iterator({5, 600, 700}));
  auto result = collect_all(*make_intersection(std::move(i)));
  ASSERT_FALSE(result.has_value());
  // Checking the kind shows that the leaf's own error arrives, not one made up on the way.
  EXPECT_TRUE(result.error().is<Error::IOError>());

  // Here the failure sits in the excluded child, whose error must surface even though it
  // contributes no entries to the result.
  ExceptIterator e(make_doc_id_list_iterator({1}), failing_leaf({2, 3000}, 1));
  EXPECT_FALSE(collect_all(e).has_value());
}

TEST(Combinators, TheTopOfTheIdRangeIsReachedAndTheDriveEnds) {
  std::vector<DocIdIteratorPtr> children;
  children.push_back(make_doc_id_list_iterator({4294966000u, 4294967294u}));
  children.push_back(make_doc_id_list_iterator({4294967293u}));
  // From the continue point 4294967293 a full batch would pass the top of the range, so the window
  // is cut to end at 4294967295. It still covers 4294967294, the largest valid id.
  auto all = collect_all(*make_union(std::move(children)));
  ASSERT_THAT(all, IsOk());
  EXPECT_THAT(ids_of(*all), ElementsAre(4294966000u, 4294967293u, 4294967294u));
}

// The combinators against set operations on random sorted id lists, nested two deep, with
// several batch sizes.
TEST(Combinators, MatchSetOperationsOnRandomLists) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    // Odd rounds draw from a dense range with many shared ids, even rounds from a sparse one with
    // long gaps to jump.
    const DocId universe = round % 2 ? 3000 : 200000;
    auto random_set = [&] {
      std::set<DocId> s;
      const int n = std::uniform_int_distribution<int>(0, 400)(rng);
      // Repeated draws collapse in the set, so n is an upper bound on its size, and n = 0 gives an
      // empty list.
      for (int k = 0; k < n; ++k) s.insert(std::uniform_int_distribution<DocId>(0, universe)(rng));
      return s;
    };
    const std::set<DocId> a = random_set(), b = random_set(), c = random_set();
    auto leaf = [](const std::set<DocId>& s, float score) {
      return make_doc_id_list_iterator(std::vector<DocId>(s.begin(), s.end()), score);
    };
    // A batch size of 1 makes each window hold a single id, which puts every continue point to the
    // test. Taken modulo 3 against the modulo 2 above, each batch size meets both ranges.
    const std::uint32_t batch = std::array<std::uint32_t, 3>{1, 7, 512}[round % 3];

    // (a ∪ b) ∩ c  \  (b ∩ c)  ==  (a \ b) ∩ c
    std::vector<DocIdIteratorPtr> ab;
    ab.push_back(leaf(a, 1.0f));
    ab.push_back(leaf(b, 2.0f));
    std::vector<DocIdIteratorPtr> abc;
    abc.push_back(make_union(std::move(ab), batch));
    abc.push_back(leaf(c, 3.0f));
    std::vector<DocIdIteratorPtr> bc;
    bc.push_back(leaf(b, 2.0f));
    bc.push_back(leaf(c, 3.0f));
    ExceptIterator it(make_intersection(std::move(abc), batch),
                      make_intersection(std::move(bc), batch), batch);
    auto got = collect_all(it, batch);
    ASSERT_THAT(got, IsOk());

    std::vector<ScoredDoc> want;
    for (DocId id : c) {
      // Survivors are in a, the first child of the union, which in turn is the first child of the
      // intersection, so they all score 1.0 and never c's 3.0.
      if (a.contains(id) && !b.contains(id)) want.push_back({id, 1.0f});
    }
    ASSERT_EQ(*got, want) << "round " << round;

    std::vector<DocIdIteratorPtr> u;
    u.push_back(leaf(a, 1.0f));
    u.push_back(leaf(b, 2.0f));
    u.push_back(leaf(c, 3.0f));
    std::vector<ScoredDoc> want_union;
    std::set<DocId> all = a;
    all.insert(b.begin(), b.end());
    all.insert(c.begin(), c.end());
    for (DocId id : all) {
      // The nested choice follows child order: an id in both b and c but not in a scores 2.0.
      want_union.push_back({id, a.contains(id) ? 1.0f : b.contains(id) ? 2.0f : 3.0f});
    }
    EXPECT_THAT(collect_all(*make_union(std::move(u), batch), batch), IsOkAndHolds(want_union))
        << "round " << round;
  }
}

}  // namespace
}  // namespace vimo::engine
