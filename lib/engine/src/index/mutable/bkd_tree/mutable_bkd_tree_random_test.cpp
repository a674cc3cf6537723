// Differential tests: random insertions, deletions and range queries on the tree of every
// key type against a sorted multimap, with extreme values, NaN and infinities in the mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "lib/engine/src/index/mutable/bkd_tree/mutable_bkd_tree.h"

namespace vimo::engine {
namespace {

// Orders keys by bkd_key_sort_less. The built-in < is no strict weak ordering once NaN is among
// the float keys, and std::multimap and std::sort both need one.
template <class T>
struct SortLess {
  bool operator()(T a, T b) const { return bkd_key_sort_less(a, b); }
};

// Holds one pair per insertion, so the same key and doc id can occur several times; normalised()
// removes such repeats before a comparison.
template <class T>
using Model = std::multimap<T, std::uint32_t, SortLess<T>>;
template <class T>
using Pairs = std::vector<std::pair<T, std::uint32_t>>;

// -0 and 0 are one point; sorted, without repeats.
template <class T>
Pairs<T> normalised(Pairs<T> pairs) {
  for (auto& p : pairs) {
    // The test is true for -0 as well, so both zeros become +0. The tree keeps a single entry for
    // them, while the multimap stores the key of each insertion as it came.
    if (p.first == T(0)) p.first = T(0);
  }
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (bkd_key_sort_less(a.first, b.first)) return true;
    if (bkd_key_sort_less(b.first, a.first)) return false;
    return a.second < b.second;
  });
  // Repeats must go because the two sides count them differently: the multimap keeps each
  // insertion, while the tree drops duplicate ids once a list is long. std::unique only sees
  // neighbours, hence the sort first.
  pairs.erase(std::unique(pairs.begin(), pairs.end(),
                          [](const auto& a, const auto& b) {
                            return !bkd_key_sort_less(a.first, b.first) &&
                                   !bkd_key_sort_less(b.first, a.first) && a.second == b.second;
                          }),
              pairs.end());
  return pairs;
}

// The model's answer: walk the multimap from the lower bound by the sort order, stop past
// the upper bound, apply the flags. NaN bounds and NaN keys never match.
template <class T>
Pairs<T> model_range(const Model<T>& model, T lo, bool li, T hi, bool ui) {
  Pairs<T> out;
  if (bkd_key_is_nan(lo) || bkd_key_is_nan(hi)) return out;
  // An inverted range needs no special case: with lo = 9 and hi = 5 the first key reached already
  // sorts after hi, and the loop stops with nothing collected.
  for (auto it = model.lower_bound(lo); it != model.end(); ++it) {
    const T k = it->first;
    // Breaking at NaN instead of skipping it is enough because NaN sorts last, so no number can
    // follow.
    if (bkd_key_is_nan(k) || bkd_key_sort_less(hi, k)) break;
    if ((li || k != lo) && (ui || k != hi)) out.emplace_back(k, it->second);
  }
  return normalised(std::move(out));
}

template <class T>
Pairs<T> tree_range(const MutableBkdTree<T>& tree, T lo, bool li, T hi, bool ui) {
  // Flattens each matching entry into one (key, id) pair per doc id, which makes the result
  // independent of how entries are spread over leaves and of duplicate entries for one key.
  Pairs<T> out;
  auto status = tree.for_each_in_range(bkd_query_point(lo), bkd_query_point(hi), li, ui,
                                       [&out](const BkdEntry<T>& e) {
                                         for (std::uint32_t id : *e.doc_ids) {
                                           out.emplace_back(e.coords[0], id);
                                         }
                                       });
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
  EXPECT_TRUE(status.has_value());
  return normalised(std::move(out));
}

// Checks the structure: split invariant, block sizes, no empty block or entry.
template <class T>
void check_node(const BkdNode<T>& node, const MutableBkdTree<T>& tree, std::vector<T>& keys) {
  // Each call appends the keys below its node to `keys`, so a parent tests its split value against
  // whole subtrees and not just against its direct children.
  if (const auto* in = node.internal()) {
    std::vector<T> left;
    std::vector<T> right;
    check_node(*in->left, tree, left);
    check_node(*in->right, tree, right);
    const T s = in->split_value;
    if (!bkd_key_is_nan(s)) {  // a NaN split value (all-NaN leaf) prunes nothing
      // Equality is allowed on both sides. A split can leave a key equal to the split value on the
      // right, and a later insertion of the same key routes left.
      for (T k : left) {
        if (!bkd_key_is_nan(k)) {
          // The unary + promotes 8-bit keys to int, so a failure prints them as numbers and not as
          // characters.
          ASSERT_TRUE(k <= s) << +k << " " << +s;
        }
      }
      for (T k : right) {
        if (!bkd_key_is_nan(k)) {
          ASSERT_TRUE(k >= s) << +k << " " << +s;
        }
      }
    }
    keys.insert(keys.end(), left.begin(), left.end());
    keys.insert(keys.end(), right.begin(), right.end());
    return;
  }
  const auto& blocks = node.leaf()->blocks;
  ASSERT_LE(blocks.size(), tree.leaf_capacity());
  for (const auto& block : blocks) {
    ASSERT_LE(block.entries.size(), tree.block_capacity());
    for (const auto& e : block.entries) {
      ASSERT_EQ(e.coords.size(), 1u);
      ASSERT_TRUE(e.doc_ids && !e.doc_ids->empty());
      keys.push_back(e.coords[0]);
    }
  }
}

template <class T>
std::vector<T> interesting_keys() {
  using L = std::numeric_limits<T>;
  // For float keys, max - 1 and lowest + 1 round back to max and lowest, so these two merely get
  // drawn more often.
  std::vector<T> keys = {L::lowest(),
                         L::max(),
                         T(0),
                         T(1),
                         static_cast<T>(L::max() - 1),
                         static_cast<T>(L::lowest() + 1)};
  if constexpr (std::is_signed_v<T>) keys.push_back(T(-1));
  if constexpr (std::is_floating_point_v<T>) {
    keys.insert(keys.end(), {L::infinity(), -L::infinity(), L::quiet_NaN(), T(-0.0),
                             L::denorm_min(), L::max() / 2, T(0.5)});
  }
  if constexpr (sizeof(T) == 8) {
    // 2^53 + 1 is the first positive integer a double cannot hold, so a 64-bit integer key that
    // passed through a double would change here.
    keys.push_back(static_cast<T>((std::uint64_t{1} << 53) + 1));
    keys.push_back(static_cast<T>(L::max() - 1023));
  }
  return keys;
}

template <class T>
T random_key(std::mt19937_64& rng, const std::vector<T>& pool) {
  // A quarter of the keys come from the pool, a quarter from the small range, and half (cases 2
  // and 3) from the wide distribution.
  switch (rng() % 4) {
    case 0:
      return pool[rng() % pool.size()];
    case 1: {  // a small range, for many equal keys
      // Gives -20..19 for signed and float keys and 0..39 for unsigned ones; the cast to int comes
      // first so that the subtraction can go below zero.
      return static_cast<T>(static_cast<int>(rng() % 40) - (std::is_signed_v<T> ? 20 : 0));
    }
    default: {
      if constexpr (std::is_floating_point_v<T>) {
        // The full range is no option here: std::uniform_real_distribution requires b - a to be at
        // most the type's maximum, and max - lowest overflows.
        std::uniform_real_distribution<double> d(-1e6, 1e6);
        return static_cast<T>(d(rng));
      } else {
        std::uniform_int_distribution<T> d(std::numeric_limits<T>::lowest(),
                                           std::numeric_limits<T>::max());
        return d(rng);
      }
    }
  }
}

template <class T>
class MutableBkdTreeRandom : public ::testing::Test {};

using KeyTypes = BkdKeyTypesIn<::testing::Types>;
TYPED_TEST_SUITE(MutableBkdTreeRandom, KeyTypes);

// Applies each random step to tree and model alike and compares one random range after it, so a
// mismatch points at the step just made.
TYPED_TEST(MutableBkdTreeRandom, MatchesASortedMultimap) {
  using T = TypeParam;
  struct Shape {
    std::uint64_t leaf_capacity;
    std::uint64_t block_capacity;
  };
  const std::vector<T> pool = interesting_keys<T>();
  // The small shapes split and merge constantly. With 512x65535 the 3000 steps cannot even fill
  // one block, so the root stays a leaf and only the scan and the id lists are exercised.
  for (const Shape shape : {Shape{2, 1}, Shape{2, 3}, Shape{4, 2}, Shape{512, 65535}}) {
    SCOPED_TRACE(::testing::Message() << shape.leaf_capacity << "x" << shape.block_capacity);
    // The seed depends on the shape alone, so a failing step recurs on the next run.
    std::mt19937_64 rng(shape.leaf_capacity * 1000 + shape.block_capacity);
    auto tree = mutable_bkd_new<T>(1, shape.leaf_capacity, shape.block_capacity);
    Model<T> model;
    for (int step = 0; step < 3000; ++step) {
      // Only 300 ids are in use, so one id ends up under many keys and a deletion usually has
      // several entries to strip.
      const std::uint32_t doc = static_cast<std::uint32_t>(rng() % 300);
      if (rng() % 5 != 0) {
        const T key = random_key(rng, pool);
        const T point[1] = {key};
        ASSERT_TRUE(mutable_bkd_insert(tree, std::span<const T>(point), doc).has_value());
        model.emplace(key, doc);
      } else {
        mutable_bkd_delete(tree, doc);
        std::erase_if(model, [doc](const auto& p) { return p.second == doc; });
      }
      T lo = random_key(rng, pool);
      T hi = random_key(rng, pool);
      // One time in four the bounds stay as drawn, so inverted ranges are queried too.
      if (rng() % 4 != 0 && bkd_key_sort_less(hi, lo)) std::swap(lo, hi);
      const bool li = rng() % 2;
      const bool ui = rng() % 2;
      ASSERT_EQ(tree_range(tree, lo, li, hi, ui), model_range(model, lo, li, hi, ui))
          << "step " << step << " [" << +lo << ", " << +hi << "] " << li << ui;
      if (step % 100 == 99) {
        std::vector<T> keys;
        check_node(tree.root(), tree, keys);
        // Infinities lie outside lowest()..max(), so float types need -inf..+inf to cover each key
        // that a range can match.
        const T lowest = std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity()
                                                              : std::numeric_limits<T>::lowest();
        const T highest = std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity()
                                                               : std::numeric_limits<T>::max();
        Pairs<T> all(model.begin(), model.end());
        std::erase_if(all, [](const auto& p) { return bkd_key_is_nan(p.first); });
        ASSERT_EQ(tree_range(tree, lowest, true, highest, true), normalised(std::move(all)));
      }
    }
  }
}

}  // namespace
}  // namespace vimo::engine
