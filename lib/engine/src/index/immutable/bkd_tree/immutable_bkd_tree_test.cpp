/*
 * Builds mutable trees, writes them to an in-memory file system, reopens them as immutable trees
 * and checks what queries return. One group compares results with a plain scan of the same data
 * and covers NaN, signed zero, bad bounds and the node cache. The other edits bytes of valid files
 * at known offsets, or at random ones, and expects an error value instead of a crash. Most tests
 * pass through write_and_open and range_ids, while the damage tests use the fixture's
 * open_and_search.
 */
#include "lib/engine/src/index/immutable/bkd_tree/immutable_bkd_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/engine/src/index/immutable/bkd_tree/bkd_tree_search.h"
#include "lib/engine/src/index/immutable/bkd_tree/internal/le_bytes.h"
#include "lib/engine/src/kvstore/mem_file_system.h"
#include "tests/support/result_matchers.h"

namespace vimo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vimo::testing::IsOk;
using ::vimo::testing::IsOkAndHolds;

const std::filesystem::path kDir = "/field/_1";

// Inserts a one-coordinate point. ASSERT_THAT needs a void function and leaves only this helper,
// so a test carries on after a failed insert, though it is marked as failed.
template <class T>
void insert(MutableBkdTree<T>& tree, T key, std::uint32_t doc) {
  const T point[1] = {key};
  ASSERT_THAT(mutable_bkd_insert(tree, std::span<const T>(point), doc), IsOk());
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed open
// yields nullptr, so callers assert on the pointer before using it.
template <class T>
std::unique_ptr<ImmutableBkdTree<T>> write_and_open(MemFileSystem& fs,
                                                    const MutableBkdTree<T>& tree) {
  EXPECT_THAT(bkd_write_tree_files(fs, kDir, tree), IsOk());
  auto opened = ImmutableBkdTree<T>::open(fs, kDir);
  EXPECT_THAT(opened, IsOk());
  return opened ? std::move(*opened) : nullptr;
}

// Runs the range query and reduces its entries to sorted, distinct doc ids, so tests compare plain
// id lists and not tree order.
template <class T>
Result<std::vector<std::uint32_t>> range_ids(const ImmutableBkdTree<T>& tree, T lo, T hi,
                                             bool lo_incl = true, bool hi_incl = true) {
  auto entries = bkd_range_query(tree, bkd_query_point(lo), bkd_query_point(hi), lo_incl, hi_incl);
  if (!entries) return std::unexpected(entries.error());
  return bkd_collect_doc_ids(*entries);
}

// ---- Search against a brute-force model --------------------------------------------------

template <class T>
class ImmutableBkdSearch : public ::testing::Test {};
using KeyTypes = BkdKeyTypesIn<::testing::Types>;
// Repeats the typed test for every key type in the engine's list.
TYPED_TEST_SUITE(ImmutableBkdSearch, KeyTypes);

TYPED_TEST(ImmutableBkdSearch, RangeAndPointQueriesMatchAScan) {
  using T = TypeParam;
  // The fixed seed makes a failing round reproducible.
  std::mt19937 rng(7);
  // Small capacities give a deep tree with many split values equal to stored keys.
  MutableBkdTree<T> tree(1, 2, 3);
  std::multimap<T, std::uint32_t> model;
  // Signed and floating-point types draw from -60 to 60, unsigned ones from 0 to 120. These 121
  // values fit even one-byte keys, and 600 docs over them give about five docs per key, so
  // duplicates are common.
  const int lo_key = std::is_signed_v<T> ? -60 : 0;
  std::uniform_int_distribution<int> key(lo_key, lo_key + 120);
  for (std::uint32_t doc = 0; doc < 600; ++doc) {
    const T k = static_cast<T>(key(rng));
    insert(tree, k, doc);
    model.emplace(k, doc);
  }
  // The largest doc id checks that the full 32-bit range survives writing and reading back.
  insert(tree, static_cast<T>(lo_key + 5), std::numeric_limits<std::uint32_t>::max());
  model.emplace(static_cast<T>(lo_key + 5), std::numeric_limits<std::uint32_t>::max());
  MemFileSystem fs;
  auto opened = write_and_open(fs, tree);
  ASSERT_NE(opened, nullptr);
  // Were the root a leaf, no split value would be consulted and the rounds below would not test
  // pruning.
  ASSERT_FALSE(opened->header().root_is_leaf);

  for (int round = 0; round < 300; ++round) {
    // The bounds are not ordered, so many rounds have a > b and expect an empty result.
    T a = static_cast<T>(key(rng)), b = static_cast<T>(key(rng));
    bool ai = rng() % 2, bi = rng() % 2;
    // Every fifth round turns into an exact match: the comma expression copies a into b and makes
    // both ends inclusive, so the expected list also serves the point query below.
    if (round % 5 == 0) b = a, ai = bi = true;
    std::vector<std::uint32_t> expected;
    for (const auto& [k, doc] : model) {
      if ((ai ? k >= a : k > a) && (bi ? k <= b : k < b)) expected.push_back(doc);
    }
    // The model iterates in key order, while the query helper returns ids in ascending order.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    auto got = range_ids(*opened, a, b, ai, bi);
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    // Unary plus promotes small integers, so a one-byte key prints as a number and not as a
    // character.
    ASSERT_EQ(*got, expected) << +a << (ai ? " <= " : " < ") << "k" << (bi ? " <= " : " < ") << +b;
    if (round % 5 == 0) {
      auto point = bkd_point_query(*opened, bkd_query_point(a));
      ASSERT_TRUE(point.has_value()) << point.error().to_string();
      ASSERT_EQ(*point, expected);
    }
  }
}

TEST(ImmutableBkdSearch, FreshTreeHasOneEmptyLeaf) {
  MemFileSystem fs;
  MutableBkdTree<double> tree(1, 512, 65535);
  auto opened = write_and_open(fs, tree);
  ASSERT_NE(opened, nullptr);
  // The 24 bytes are the leaf prefix (8), one block prefix (8) and a block body without entries
  // (8). The index is its 8-byte prefix plus the 312-byte header, with no records.
  EXPECT_EQ(fs.contents(kDir / "data_0001.kdd")->size(), 24u);
  EXPECT_EQ(fs.contents(kDir / "index.kdi")->size(), 320u);
  EXPECT_THAT(range_ids(*opened, -1e300, 1e300), IsOkAndHolds(IsEmpty()));
}

TEST(ImmutableBkdSearch, FloatNanAndSignedZero) {
  MutableBkdTree<double> tree(1, 1, 1);
  insert(tree, 0.0, 1);
  insert(tree, std::nan(""), 2);
  insert(tree, 5.0, 3);
  MemFileSystem fs;
  auto opened = write_and_open(fs, tree);
  ASSERT_NE(opened, nullptr);
  const double nan = std::nan("");
  // -0.0 equals 0.0 in floating-point comparison, so doc 1 is found under either sign.
  EXPECT_THAT(range_ids(*opened, -0.0, -0.0), IsOkAndHolds(ElementsAre(1)));
  // Every ordered comparison with NaN is false, so a NaN bound admits nothing, not even the stored
  // NaN key. For the same reason doc 2 is absent from the widest range below.
  EXPECT_THAT(range_ids(*opened, nan, nan), IsOkAndHolds(IsEmpty()));
  EXPECT_THAT(range_ids(*opened, nan, 10.0), IsOkAndHolds(IsEmpty()));
  EXPECT_THAT(range_ids(*opened, -1e308, 1e308), IsOkAndHolds(ElementsAre(1, 3)));
  EXPECT_THAT(range_ids(*opened, 9.0, 1.0), IsOkAndHolds(IsEmpty()));
}

TEST(ImmutableBkdSearch, BoundPointsOfTheWrongLengthAreRefused) {
  MemFileSystem fs;
  MutableBkdTree<std::int32_t> tree(1, 512, 65535);
  auto opened = write_and_open(fs, tree);
  ASSERT_NE(opened, nullptr);
  const BkdEntry<std::int32_t> one{{1}, std::nullopt}, two{{1, 2}, std::nullopt};
  // The first pair fails on the lower point, which has two coordinates in a one-dimensional tree.
  // The second has a valid lower point and fails because the upper one differs in length. The tree
  // is empty, so the refusal does not depend on reaching any entry.
  for (auto [lo, hi] : {std::pair{two, two}, std::pair{one, two}}) {
    auto result = bkd_range_query(*opened, lo, hi, true, true);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().get_if<Error::DataCorrupted>()->message,
              "error: point dimensions do not match the tree's dimensions");
  }
}

TEST(ImmutableBkdSearch, NodeCacheServesRepeatsAndStaysBounded) {
  MutableBkdTree<std::int32_t> tree(1, 1, 1);  // one point per leaf: ~3000 internal nodes
  for (std::int32_t k = 0; k < 3000; ++k) insert(tree, k, static_cast<std::uint32_t>(k));
  MemFileSystem fs;
  auto opened = write_and_open(fs, tree);
  ASSERT_NE(opened, nullptr);
  auto root = opened->read_node(opened->header().root_offset);
  ASSERT_THAT(root, IsOk());
  EXPECT_EQ(opened->cached_node_count(), 1u);
  // The second read must return an equal record without adding a cache entry.
  EXPECT_THAT(opened->read_node(opened->header().root_offset), IsOkAndHolds(*root));
  EXPECT_EQ(opened->cached_node_count(), 1u);

  // A full-range walk visits far more than 1024 records, so the cache fills up in the first pass.
  // The second pass starts with it full and must still find all 3000 docs.
  for (int pass = 0; pass < 2; ++pass) {
    auto all = range_ids(*opened, 0, 2999);
    ASSERT_THAT(all, IsOk());
    EXPECT_EQ(all->size(), 3000u);
    EXPECT_EQ(opened->cached_node_count(), kBkdNodeCacheCapacity);
  }
}

TEST(ImmutableBkdTree, ShortRecordReadIsAnIoErrorAndCachesNothing) {
  MemFileSystem fs;
  MutableBkdTree<std::int64_t> tree(1, 1, 1);
  // The explicit template argument is needed because the literal 1 is an int, which would conflict
  // with the int64 deduced from the tree.
  insert<std::int64_t>(tree, 1, 1);
  insert<std::int64_t>(tree, 2, 2);
  auto opened = write_and_open(fs, tree);
  ASSERT_NE(opened, nullptr);
  // Two points need one internal record, so the file ends at 320 + 40 = 360 and offset 330 leaves
  // 30 bytes. The zero count afterwards also shows that opening puts nothing in the cache.
  auto read = opened->read_node(330);  // 40-byte record, only 30 bytes remain
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().is<Error::IOError>());
  EXPECT_EQ(opened->cached_node_count(), 0u);
}

TEST(ImmutableBkdTree, LongerHeaderIsAccepted) {
  MemFileSystem fs;
  MutableBkdTree<std::int32_t> tree(1, 512, 65535);
  insert(tree, 4, 1);
  ASSERT_THAT(bkd_write_tree_files(fs, kDir, tree), IsOk());
  std::string index = *fs.contents(kDir / "index.kdi");
  // Raises the stored header length from 312 to 400 and pads the file by the same 88 bytes, to 8 +
  // 400 = 408. The single point sits in a root leaf, so no record offsets in the index have to
  // move.
  detail::set_le<std::uint32_t>(index, 4, 400);
  index.append(88, 'x');
  fs.set_contents(kDir / "index.kdi", index);
  auto opened = ImmutableBkdTree<std::int32_t>::open(fs, kDir);
  ASSERT_THAT(opened, IsOk());
  EXPECT_THAT(range_ids<std::int32_t>(**opened, 4, 4), IsOkAndHolds(ElementsAre(1)));
}

// ---- Damaged files -----------------------------------------------------------------------

class DamagedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    MutableBkdTree<std::int32_t> tree(1, 2, 2);
    // Keys repeat: 0 to 5 occur three times and 6 to 16 twice.
    for (std::uint32_t doc = 0; doc < 40; ++doc)
      insert(tree, static_cast<std::int32_t>(doc % 17), doc);
    ASSERT_THAT(bkd_write_tree_files(fs_, kDir, tree), IsOk());
    index_ = *fs_.contents(kDir / "index.kdi");
    data_ = *fs_.contents(kDir / "data_0001.kdd");
    // The damage cases overwrite the record at offset 320, so the index must really hold internal
    // records.
    ASSERT_GT(index_.size(), 320u + 64u);  // a few levels of records
  }

  // Opens the damaged files and runs a full-range query; the error of the first step that
  // fails, or none.
  std::optional<Error> open_and_search(const std::string& index, const std::string& data) {
    fs_.set_contents(kDir / "index.kdi", index);
    fs_.set_contents(kDir / "data_0001.kdd", data);
    // Each call opens a new tree with an empty node cache, so no record read from earlier file
    // contents can hide the damage.
    auto opened = ImmutableBkdTree<std::int32_t>::open(fs_, kDir);
    if (!opened) return opened.error();
    // With the type's extreme values as inclusive bounds no subtree can be pruned, so the walk
    // reaches every record and leaf unless an error stops it.
    auto hits = range_ids<std::int32_t>(**opened, std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max());
    if (!hits) return hits.error();
    return std::nullopt;
  }

  MemFileSystem fs_;
  std::string index_, data_;
};

TEST_F(DamagedTree, EachDamageGivesItsError) {
  using U32 = std::uint32_t;
  struct Case {
    const char* name;
    std::function<void(std::string& index, std::string& data)> damage;
    std::string message;  // DataCorrupted text; empty for IOError
  };
  // Size of one internal-node record for 4-byte keys.
  const std::size_t rec = 32;
  // Index offsets: 4 is the header length, 8 starts the header, 312 is the root offset and 320 the
  // first record. Data offsets: 0 is the leaf magic, 4 its block count, 8 the block magic, 12 the
  // body length, 20 the entry count. A huge block count reports a bad block magic because the loop
  // runs past the first leaf's blocks into the bytes of the next leaf.
  const std::vector<Case> cases = {
      {"index magic", [](auto& i, auto&) { i[0] = 'X'; }, "bkdtree: invalid magic number"},
      {"index truncated in header", [](auto& i, auto&) { i.resize(100); }, ""},
      {"index truncated to magic", [](auto& i, auto&) { i.resize(3); }, ""},
      {"header length below 312", [](auto& i, auto&) { detail::set_le<U32>(i, 4, 311); },
       "bkdtree: header length 311 is below 312"},
      {"header length past file", [](auto& i, auto&) { detail::set_le<U32>(i, 4, 0xfffffff0u); },
       ""},
      {"key width", [](auto& i, auto&) { detail::set_le<U32>(i, 8 + 40, 8); },
       "bkdtree: key width 8 does not match the field's 4"},
      {"zero dimensions", [](auto& i, auto&) { detail::set_le<std::uint64_t>(i, 16, 0); },
       "bkdtree: tree has zero dimensions"},
      {"root record outside",
       [](auto& i, auto&) { detail::set_le<std::uint64_t>(i, 312, 1u << 30); },
       "bkdtree: root record offset 1073741824 lies outside index.kdi"},
      {"root leaf outside",
       [](auto& i, auto&) {
         // Sets the header's root-is-leaf flag, so the same bad offset is now checked against the
         // data file and not the index.
         i[8 + 299] = 1;
         detail::set_le<std::uint64_t>(i, 312, 1u << 30);
       },
       "bkdtree: leaf offset 1073741824 lies outside data_0001.kdd"},
      {"child points back at its parent",
       [=](auto& i, auto&) {
         // Clears a child's leaf flag in the first record, so its offset is checked as a record
         // offset. Pointing it at 320, the record's own position, is the smallest possible cycle.
         i[320 + 8] = 0;
         detail::set_le<std::uint64_t>(i, 320 + 16, 320);
       },
       "bkdtree: child record offset 320 does not follow its parent 320"},
      {"child record outside",
       [=](auto& i, auto&) {
         i[320 + 8] = 0;
         // One byte past the last offset where a record fits: only 31 of the 32 bytes would
         // remain.
         detail::set_le<std::uint64_t>(i, 320 + 16, i.size() - rec + 1);
       },
       "bkdtree: child record offset " + std::to_string(index_.size() - rec + 1) +
           " lies outside index.kdi"},
      {"split dimension", [](auto& i, auto&) { detail::set_le<std::uint16_t>(i, 320, 5); },
       "Split dimension 5 out of bounds for point coordinates with length 1"},
      {"data truncated", [](auto&, auto& d) { d.resize(d.size() / 2); }, ""},
      {"data empty", [](auto&, auto& d) { d.clear(); },
       "bkdtree: leaf offset 0 lies outside data_0001.kdd"},
      {"leaf magic", [](auto&, auto& d) { d[0] = 'X'; }, "Invalid leaf magic"},
      {"block magic", [](auto&, auto& d) { d[8] = 'X'; }, "Invalid block magic"},
      {"block count huge", [](auto&, auto& d) { detail::set_le<U32>(d, 4, 0xffffffffu); },
       "Invalid block magic"},
      {"body length huge", [](auto&, auto& d) { detail::set_le<U32>(d, 12, 0xffffffffu); }, ""},
      {"entry count huge", [](auto&, auto& d) { detail::set_le<U32>(d, 20, 0xffffffffu); },
       "Block deserialize failed: Errors occurs when perform bkd indexing: entry length runs "
       "past the block body"},
      {"doc ids flag", [](auto&, auto& d) { d[24 + 4 + 4 + 4] = 2; },
       "Block deserialize failed: Errors occurs when perform bkd indexing: Invalid doc_ids flag"},
      {"coordinate count zero", [](auto&, auto& d) { detail::set_le<U32>(d, 28, 0); },
       "bkdtree: entry has 0 coordinates, the tree has 1 dimensions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies keep the damage of one case from leaking into the next.
    std::string index = index_, data = data_;
    c.damage(index, data);
    auto error = open_and_search(index, data);
    ASSERT_TRUE(error.has_value());
    if (c.message.empty()) {
      EXPECT_TRUE(error->is<Error::IOError>()) << error->to_string();
    } else {
      const auto* corrupted = error->get_if<Error::DataCorrupted>();
      ASSERT_NE(corrupted, nullptr) << error->to_string();
      EXPECT_EQ(corrupted->message, c.message);
    }
  }
  // The untouched files must still pass, which ties the errors above to the damage and not to the
  // fixture.
  EXPECT_FALSE(open_and_search(index_, data_).has_value());
}

TEST_F(DamagedTree, MissingFilesAreIoErrors) {
  MemFileSystem empty;
  for (const char* file : {"index.kdi", "data_0001.kdd"}) {
    MemFileSystem fs;
    ASSERT_THAT(fs.create_dir_all(kDir), IsOk());
    // The first round has neither file, the second has a valid index and lacks only the data file.
    // Both therefore can check below that opening did not create the data file.
    if (std::string(file) != "index.kdi") fs.set_contents(kDir / "index.kdi", index_);
    auto opened = ImmutableBkdTree<std::int32_t>::open(fs, kDir);
    ASSERT_FALSE(opened.has_value()) << file;
    EXPECT_TRUE(opened.error().is<Error::IOError>());
    EXPECT_FALSE(*fs.exists(kDir / "data_0001.kdd")) << "opening must not create files";
  }
}

TEST_F(DamagedTree, RandomByteDamageNeverCrashes) {
  std::mt19937 rng(11);
  int failures = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string index = index_, data = data_;
    // Odd rounds damage the index, even rounds the data file.
    std::string& target = round % 2 ? index : data;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      // Truncation happens only after these writes, so size() is nonzero here and the modulo is
      // valid.
      target[rng() % target.size()] = static_cast<char>(rng());
    }
    if (round % 7 == 0) target.resize(rng() % target.size());
    // A round may succeed, since a write can repeat the old byte or change one that no check
    // covers. Hence only a nonzero failure total is required; the main check is that all 3000
    // rounds finish.
    if (open_and_search(index, data)) ++failures;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace vimo::engine
