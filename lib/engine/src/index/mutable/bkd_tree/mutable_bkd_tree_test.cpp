/*
 * Pins down the exact structure and answers of the in-memory k-d tree with small cases worked out
 * by hand. Many tests fill a tree of tiny capacities through insert(), render it with shape() and
 * compare the text, so a change in where points go, when leaves split or how they merge shows up
 * directly. Doc-id lists are read through only_entry() or from the entries a range query copies
 * out. No tree is shared between tests, but within a test the order of insertions and deletions
 * matters, since each expectation builds on the steps before it.
 */
#include "lib/engine/src/index/mutable/bkd_tree/mutable_bkd_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/result_matchers.h"

namespace vimo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::vimo::testing::IsErrorWithText;
using ::vimo::testing::IsOk;

// Renders a tree: a leaf as its blocks "[1,2][3]", an internal node as "(left |s| right)".
template <class T>
std::string shape(const BkdNode<T>& node) {
  std::ostringstream out;
  if (const auto* in = node.internal()) {
    out << "(" << shape(*in->left) << " |" << +in->split_value << "| " << shape(*in->right) << ")";
    return out.str();
  }
  // A leaf without blocks renders as an empty string, while a leaf with one empty block gives
  // "[]"; the tests rely on this difference. The + before a key makes 8-bit keys print as numbers.
  for (const auto& block : node.leaf()->blocks) {
    out << "[";
    for (std::size_t i = 0; i < block.entries.size(); ++i) {
      out << (i ? "," : "") << +block.entries[i].coords[0];
    }
    out << "]";
  }
  return out.str();
}

// T is deduced from both the tree and the key, so a call with an int literal must spell the type
// out, as in insert<std::int64_t>, unless the tree holds std::int32_t.
template <class T>
void insert(MutableBkdTree<T>& tree, T key, std::uint32_t doc) {
  const T point[1] = {key};
  ASSERT_THAT(mutable_bkd_insert(tree, std::span<const T>(point), doc), IsOk());
}

// The root must be a leaf and hold an entry. The result refers into the tree, so it is only good
// while that entry stays where it is.
template <class T>
const BkdEntry<T>& only_entry(const MutableBkdTree<T>& tree) {
  return tree.root().leaf()->blocks.at(0).entries.at(0);
}

TEST(MutableBkdTree, FreshTreeHasOneEmptyBlockThatTakesTheFirstPoint) {
  auto tree = mutable_bkd_new<std::int32_t>(1, 512, 65535);
  ASSERT_TRUE(tree.root().is_leaf());
  ASSERT_EQ(tree.root().leaf()->blocks.size(), 1u);
  EXPECT_EQ(tree.root().leaf()->blocks[0].capacity, 65535u);
  EXPECT_EQ(tree.doc_ids_sort_threshold(), 512u);
  // The first point fills the block that was there from the start; a new block would have rendered
  // as "[][5]".
  insert(tree, 5, 1);
  EXPECT_EQ(shape(tree.root()), "[5]");
}

TEST(MutableBkdTree, EqualPointsShareAnEntryInArrivalOrder) {
  auto tree = mutable_bkd_new<std::int64_t>(1, 512, 65535);
  insert<std::int64_t>(tree, 9, 7);
  insert<std::int64_t>(tree, 9, 3);
  insert<std::int64_t>(tree, 9, 7);
  // Far below the threshold of 512 a list is only appended to, so the repeated 7 stays and nothing
  // is sorted.
  EXPECT_THAT(*only_entry(tree).doc_ids, ElementsAre(7, 3, 7));
}

TEST(MutableBkdTree, LongDocIdListsStaySortedAndUnique) {
  auto tree = mutable_bkd_new<std::uint16_t>(1, 512, 65535);
  // Ids run from 1000 down to 489, so arrival order is the exact reverse of sorted order and the
  // two cannot be confused.
  for (std::uint32_t i = 0; i < 512; ++i) insert<std::uint16_t>(tree, 1, 1000 - i);
  // A reference to the entry's own list, not a copy, so the checks below see the later insertions.
  // Those all hit point 1 and add no further entry.
  const auto& ids = *only_entry(tree).doc_ids;
  EXPECT_EQ(ids.front(), 1000u);         // 512 ids: still in arrival order
  insert<std::uint16_t>(tree, 1, 1000);  // the 513th id is a duplicate
  EXPECT_EQ(ids.size(), 512u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  insert<std::uint16_t>(tree, 1, 5);     // out of order
  insert<std::uint16_t>(tree, 1, 2000);  // past the end
  insert<std::uint16_t>(tree, 1, 600);   // already there
  // 512 ids plus the new 5 and 2000 make 514; 600 already lies within 489..1000.
  EXPECT_EQ(ids.size(), 514u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(ids.front(), 5u);
  EXPECT_EQ(ids.back(), 2000u);
}

TEST(MutableBkdTree, SplitsAtTheMedianWhenALeafOutgrowsItsCapacity) {
  auto ints = mutable_bkd_new<std::int32_t>(1, 2, 2);
  auto floats = mutable_bkd_new<float>(1, 2, 2);
  for (int k = 1; k <= 3; ++k) {
    insert<std::int32_t>(ints, k, k);
    insert<float>(floats, static_cast<float>(k), k);
  }
  EXPECT_EQ(shape(ints.root()), "[1,2][3]");
  insert<std::int32_t>(ints, 4, 4);  // a third block although [3] has room: split
  insert<float>(floats, 4.0f, 4);
  // The four keys are cut into halves 1,2 and 3,4. The midpoint of 2 and 3 is 2.5, truncated to 2
  // for the integer tree and kept as 2.5 for the float tree.
  EXPECT_EQ(shape(ints.root()), "([1,2] |2| [3,4])");
  EXPECT_EQ(floats.root().internal()->split_value, 2.5f);
  insert<std::int32_t>(ints, 2, 5);  // equal points only extend a list: no split
  insert<std::int32_t>(ints, 3, 6);
  EXPECT_EQ(shape(ints.root()), "([1,2] |2| [3,4])");
}

TEST(MutableBkdTree, SplitValueOfNegativeHalvesTruncatesTowardZero) {
  auto tree = mutable_bkd_new<std::int16_t>(1, 2, 1);
  insert<std::int16_t>(tree, -4, 1);
  insert<std::int16_t>(tree, -3, 2);
  insert<std::int16_t>(tree, 0, 3);
  // Three entries are cut one to two, so the neighbours at the cut are -4 and -3. Their midpoint
  // -3.5 truncates to -3, which equals the right half's first key.
  EXPECT_EQ(shape(tree.root()), "([-4] |-3| [-3][0])");
  // A key equal to the split value goes left, where only -4 is stored, so the -3 on the right is
  // not found and cannot be extended.
  insert<std::int16_t>(tree, -3, 4);  // routes left: a second entry for -3
  EXPECT_EQ(shape(tree.root()), "([-4][-3] |-3| [-3][0])");
  auto hits = mutable_bkd_range_query(tree, bkd_query_point<std::int16_t>(-3),
                                      bkd_query_point<std::int16_t>(-3), true, true);
  ASSERT_THAT(hits, IsOk());
  // Both leaves must be searched when a bound equals the split value. The left leaf comes first,
  // hence doc 4 before doc 2.
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_THAT(*(*hits)[0].doc_ids, ElementsAre(4));
  EXPECT_THAT(*(*hits)[1].doc_ids, ElementsAre(2));

  // Once both leaves hold only their -3, they merge into one leaf with two equal entries;
  // a further -3 joins the first of them.
  mutable_bkd_delete(tree, 1);
  // After the first deletion the leaves hold 1 + 2 blocks, one too many for a leaf of 2; only this
  // one brings them to 1 + 1.
  mutable_bkd_delete(tree, 3);
  EXPECT_EQ(shape(tree.root()), "[-3][-3]");
  insert<std::int16_t>(tree, -3, 9);
  const auto& blocks = tree.root().leaf()->blocks;
  EXPECT_THAT(*blocks[0].entries[0].doc_ids, ElementsAre(4, 9));
  EXPECT_THAT(*blocks[1].entries[0].doc_ids, ElementsAre(2));
}

TEST(MutableBkdTree, SplitValueStaysBetweenItsNeighbours) {
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  constexpr double dmax = std::numeric_limits<double>::max();
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  EXPECT_EQ(bkd_split_value<std::uint8_t>(3, 4), 3);
  EXPECT_EQ(bkd_split_value<std::int32_t>(-4, -3), -3);
  // A plain a + b would overflow in this case and the next one.
  EXPECT_EQ(bkd_split_value<std::int64_t>(i64max - 1, i64max), i64max - 1);
  EXPECT_EQ(bkd_split_value<std::uint64_t>(u64max - 2, u64max), u64max - 1);
  EXPECT_EQ(bkd_split_value<std::int64_t>((1LL << 53) + 1, (1LL << 53) + 3), (1LL << 53) + 2);
  // The two limits add up to -1, and half of that truncates to 0.
  EXPECT_EQ(bkd_split_value<std::int64_t>(std::numeric_limits<std::int64_t>::min(), i64max), 0);
  // The sum of the two is infinite, which would lie outside the neighbours.
  EXPECT_EQ(bkd_split_value<double>(dmax, dmax), dmax);
  EXPECT_EQ(bkd_split_value<double>(dmax / 2, dmax), dmax * 0.75);
  // These two have no midpoint, as -inf + inf is NaN, so the lower neighbour is the split value.
  EXPECT_EQ(bkd_split_value<double>(-inf, inf), -inf);
  EXPECT_EQ(bkd_split_value<double>(1.0, nan), 1.0);
  EXPECT_EQ(bkd_split_value<float>(1.0f, 2.0f), 1.5f);
  const float fmax = std::numeric_limits<float>::max();
  EXPECT_EQ(bkd_split_value<float>(fmax, fmax), fmax);
}

TEST(MutableBkdTree, BigKeysNearTheTopAreFoundAfterASplit) {
  auto tree = mutable_bkd_new<std::uint64_t>(1, 2, 1);
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  // Doubles just below 2^64 are 2048 apart, so these six neighbouring keys would all become one
  // value if a split value or a bound were computed through a double.
  for (std::uint32_t i = 0; i < 6; ++i) insert<std::uint64_t>(tree, top - i, i);
  for (std::uint32_t i = 0; i < 6; ++i) {
    auto hits = mutable_bkd_range_query(tree, bkd_query_point(top - i), bkd_query_point(top - i),
                                        true, true);
    ASSERT_THAT(hits, IsOk());
    ASSERT_EQ(hits->size(), 1u) << i;
  }
}

TEST(MutableBkdTree, NanPointsNeverMatchAndRouteRight) {
  auto tree = mutable_bkd_new<double>(1, 2, 1);
  const double nan = std::nan("");
  insert<double>(tree, nan, 1);
  insert<double>(tree, nan, 2);
  EXPECT_EQ(shape(tree.root()), "[nan][nan]");  // two entries: NaN equals nothing
  insert<double>(tree, 1.0, 3);
  // Sorted with NaN last: [1] | [nan][nan], split value 1.
  EXPECT_EQ(shape(tree.root()), "([1] |1| [nan][nan])");
  insert<double>(tree, nan, 4);
  // NaN <= 1 is false, so the point goes right and makes a third block there. That leaf splits one
  // to two, and with NaN on both sides of the cut its split value is NaN as well.
  EXPECT_EQ(shape(tree.root()), "([1] |1| ([nan] |nan| [nan][nan]))");
  auto all = mutable_bkd_range_query(tree, bkd_query_point(-HUGE_VAL), bkd_query_point(HUGE_VAL),
                                     true, true);
  ASSERT_THAT(all, IsOk());
  // Even bounds of -inf and +inf match only the 1.0, since a NaN coordinate fails both
  // comparisons.
  EXPECT_EQ(all->size(), 1u);
}

TEST(MutableBkdTree, NegativeZeroEqualsZero) {
  auto tree = mutable_bkd_new<float>(1, 512, 65535);
  insert<float>(tree, 0.0f, 1);
  insert<float>(tree, -0.0f, 2);
  EXPECT_THAT(*only_entry(tree).doc_ids, ElementsAre(1, 2));
}

TEST(MutableBkdTree, RefusesPointsOfTheWrongLength) {
  auto tree = mutable_bkd_new<std::int32_t>(1, 512, 65535);
  const std::int32_t two[2] = {1, 2};
  EXPECT_THAT(
      mutable_bkd_insert(tree, std::span<const std::int32_t>(two), 1),
      IsErrorWithText(HasSubstr("error: point dimensions do not match the tree's dimensions")));
  // Still the single empty block of a fresh tree, so the refused point left no trace.
  EXPECT_EQ(shape(tree.root()), "[]");
  // A bound needs coordinates only, so its doc-id list stays unset. Two coordinates against a tree
  // of one dimension must give an error and not an empty result.
  BkdEntry<std::int32_t> lower{{1, 2}, std::nullopt};
  EXPECT_FALSE(mutable_bkd_range_query(tree, lower, lower, true, true).has_value());
}

TEST(MutableBkdTree, DeleteStripsTheIdEverywhereAndDropsEmptiedEntries) {
  auto tree = mutable_bkd_new<std::int32_t>(1, 512, 65535);
  insert(tree, 1, 7);
  insert(tree, 1, 3);
  insert(tree, 1, 7);
  insert(tree, 2, 7);
  // Entry 1 holds 7, 3, 7 and loses both sevens; entry 2 holds nothing but 7 and disappears with
  // it.
  mutable_bkd_delete(tree, 7);
  EXPECT_EQ(shape(tree.root()), "[1]");
  EXPECT_THAT(*only_entry(tree).doc_ids, ElementsAre(3));
  mutable_bkd_delete(tree, 3);
  EXPECT_EQ(shape(tree.root()), "");  // no blocks left at all
  // With no block left, the insertion has to create one again.
  insert(tree, 4, 1);
  EXPECT_EQ(shape(tree.root()), "[4]");
}

TEST(MutableBkdTree, DeleteRepacksSparseLeaves) {
  auto tree = mutable_bkd_new<std::int32_t>(1, 512, 2);
  insert(tree, 1, 1);
  insert(tree, 2, 2);
  insert(tree, 3, 3);
  EXPECT_EQ(shape(tree.root()), "[1,2][3]");
  mutable_bkd_delete(tree, 2);
  // Two entries in two blocks fit into one block of 2, so the leaf is packed again.
  EXPECT_EQ(shape(tree.root()), "[1,3]");
  insert(tree, 2, 4);  // after re-packing, the lookup finds free room and old entries
  insert(tree, 3, 5);
  // The 2 opens a second block because the first is full, and it stays behind the 3: entries in a
  // leaf are not kept in key order. The second 3 only extends a list.
  EXPECT_EQ(shape(tree.root()), "[1,3][2]");
}

TEST(MutableBkdTree, DeleteMergesSiblingLeavesThatFit) {
  auto tree = mutable_bkd_new<std::int32_t>(1, 2, 2);
  for (int k = 1; k <= 4; ++k) insert(tree, k, k);
  EXPECT_EQ(shape(tree.root()), "([1,2] |2| [3,4])");
  mutable_bkd_delete(tree, 99);  // 1 + 1 blocks fit one leaf of 2: merged though nothing went
  EXPECT_EQ(shape(tree.root()), "[1,2][3,4]");

  auto small = mutable_bkd_new<std::int32_t>(1, 2, 1);
  for (int k : {5, 1, 9}) insert(small, k, k);
  // The third key forces the split: sorted 1 | 5, 9, with the midpoint of 1 and 5 as split value.
  EXPECT_EQ(shape(small.root()), "([1] |3| [5][9])");
  mutable_bkd_delete(small, 9);
  EXPECT_EQ(shape(small.root()), "[1][5]");
}

TEST(MutableBkdTree, MergesCascadeUpToTheRoot) {
  auto tree = mutable_bkd_new<std::int32_t>(1, 2, 1);
  for (int k = 1; k <= 8; ++k) insert(tree, k, k);
  ASSERT_FALSE(tree.root().is_leaf());
  // Two children can merge only when both are leaves, so the chain has to collapse from its lowest
  // level upward until the root itself is a leaf.
  for (int k = 1; k <= 8; ++k) mutable_bkd_delete(tree, k);
  EXPECT_TRUE(tree.root().is_leaf());
  EXPECT_EQ(shape(tree.root()), "");
}

TEST(MutableBkdTree, DeepTreesAreHandledWithoutRecursion) {
  // Ascending keys with tiny capacities make a right-leaning chain, one level per key
  // (which also makes each insertion's descent linear: keep the count moderate).
  auto tree = mutable_bkd_new<std::int64_t>(1, 2, 1);
  constexpr int kCount = 20'000;
  for (int k = 0; k < kCount; ++k) insert<std::int64_t>(tree, k, static_cast<std::uint32_t>(k));
  auto hits = mutable_bkd_range_query(tree, bkd_query_point<std::int64_t>(kCount - 3),
                                      bkd_query_point<std::int64_t>(kCount), true, false);
  ASSERT_THAT(hits, IsOk());
  // The upper bound is exclusive, leaving 19997, 19998 and 19999.
  EXPECT_EQ(hits->size(), 3u);
  // This deletion, and the destructor at the end of the test, pass through thousands of levels,
  // which could exhaust the stack if they recursed. shape() does recurse and is therefore not used
  // here.
  mutable_bkd_delete(tree, 0);
}

TEST(MutableBkdTree, RangeBoundsEqualToTheSplitValue) {
  auto tree = mutable_bkd_new<std::int32_t>(1, 2, 1);
  // The second 7 joins the first, so the tree is ([5] |6| [7][9]) and the counts below are of
  // three entries, not of four doc ids.
  for (int k : {5, 7, 7, 9}) insert(tree, k, static_cast<std::uint32_t>(k));
  auto count = [&](int lo, bool li, int hi, bool ui) {
    auto hits = mutable_bkd_range_query(tree, bkd_query_point(lo), bkd_query_point(hi), li, ui);
    EXPECT_THAT(hits, IsOk());
    return hits->size();
  };
  EXPECT_EQ(count(5, true, 7, true), 2u);
  EXPECT_EQ(count(5, true, 7, false), 1u);
  EXPECT_EQ(count(7, false, 9, true), 1u);
  EXPECT_EQ(count(9, true, 5, true), 0u);  // lower above upper: empty, no error
}

TEST(BkdChunkEntries, CutsInOrderWithExactBlocks) {
  std::vector<BkdEntry<std::uint8_t>> run;
  for (std::uint8_t k = 0; k < 5; ++k) run.push_back({{k}, std::vector<std::uint32_t>{k}});
  // Five entries cut by two give blocks of 2, 2 and 1; the last keeps the full capacity of 2 and
  // not its own size.
  auto blocks = bkd_chunk_entries(std::move(run), 2);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[2].entries.size(), 1u);
  EXPECT_EQ(blocks[2].capacity, 2u);
  EXPECT_TRUE(bkd_chunk_entries<std::uint8_t>({}, 2).empty());
  // A chunk size of zero ends the process instead of returning an error, so it needs a death test.
  EXPECT_DEATH(bkd_chunk_entries<std::uint8_t>({}, 0), "chunk size must be non-zero");
}

}  // namespace
}  // namespace vimo::engine
