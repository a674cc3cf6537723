/*
 * Exercises the numeric field index from its manifest text up to full write, flush, query and
 * reopen cycles. Tests mostly run on an in-memory file system, with a fault-injecting layer for
 * failed flushes and a temporary directory for one reopen on the real disk. Because searches see
 * flushed trees alone, the usual path is to write through a small helper, flush, and then compare
 * the returned ids. The closing typed test replays random operations against a plain multimap
 * model for each key type.
 */
#include "lib/engine/src/index/hybrid/bkdtree/hybrid_bkd_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/engine/src/kvstore/fault_file_system.h"
#include "lib/engine/src/kvstore/mem_file_system.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_dir.h"

namespace vimo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vimo::testing::IsOk;
using ::vimo::testing::IsOkAndHolds;

// Used only with in-memory file systems, so this absolute path does not touch the disk.
const std::filesystem::path kField = "/index/3";
constexpr FieldType kI32 = FieldType::Integer;
using Ids = std::vector<std::uint32_t>;

// ASSERT macros need a function returning void, so a failed open is recorded with EXPECT and
// handed back as null. Callers check for null before going on.
std::unique_ptr<HybridBkdTree<std::int32_t>> open_i32(FileSystem& fs,
                                                      const std::filesystem::path& dir = kField) {
  auto index = HybridBkdTree<std::int32_t>::open(fs, dir);
  EXPECT_THAT(index, IsOk());
  return index ? std::move(*index) : nullptr;
}

// Values are passed as 64-bit integers and converted to the 32-bit key by the index. A failed
// ASSERT leaves this helper but not the calling test.
void write(NumericFieldIndex& index, std::uint32_t doc, std::int64_t v) {
  ASSERT_THAT(index.write(doc, FieldValue::big_int(v), kI32), IsOk());
}

// The default snapshot has id 0 and so searches the index's current trees.
Result<Ids> term(const NumericFieldIndex& index, BkdQueryValue v, BkdSnapshot s = {}) {
  return index.search_term(s, kI32, v);
}

using OptValue = std::optional<BkdQueryValue>;
// The arguments run gt, gte, lt, lte: rq(3, {}, 5, {}) asks for 3 < x < 5.
BkdRangeQuery rq(OptValue gt, OptValue gte, OptValue lt, OptValue lte) {
  BkdRangeQuery q;
  q.gt = std::move(gt);
  q.gte = std::move(gte);
  q.lt = std::move(lt);
  q.lte = std::move(lte);
  return q;
}

// A successful search gives false even when it has no hits, so the tests can tell an empty answer
// from a refused query.
bool is_invalid_request(const Result<Ids>& r) {
  if (r) return false;
  const auto* search = r.error().get_if<Error::SearchError>();
  return search && search->error.get_if<SearchRequestError::InvalidRequest>();
}

// Pins the exact text, including field order and default capacities. Only the type_id is taken
// from the manifest itself.
TEST(BkdManifest, NewManifestText) {
  const BkdManifest m = bkd_new_manifest<std::int32_t>();
  const std::string text = bkd_manifest_json(m);
  EXPECT_EQ(text, R"({"dimensions":1,"leaf_capacity":512,"block_capacity":65535,"tree_number":0,)"
                  R"("type_size":4,"type_id":")" +
                      m.type_id + R"(","type_name":"i32"})");
  EXPECT_EQ(m.type_id.size(), 42u);
  EXPECT_TRUE(m.type_id.starts_with("TypeId(0x"));
  EXPECT_NE(bkd_new_manifest<std::uint32_t>().type_id, m.type_id);
  // Trailing NUL bytes must not disturb parsing, since a rewritten manifest can be padded with
  // them.
  EXPECT_THAT(bkd_parse_manifest(text + std::string(9, '\0')), IsOkAndHolds(m));
}

// Broken JSON syntax and valid JSON that is no manifest are told apart. The first gives JsonError;
// an array, an object with missing members and a negative tree number give DataCorrupted.
TEST(BkdManifest, DamagedManifestsAreErrors) {
  EXPECT_TRUE(bkd_parse_manifest("{\"dimensions\":1").error().is<Error::JsonError>());
  for (const char* text : {"[]", R"({"dimensions":1})",
                           R"({"dimensions":1,"leaf_capacity":512,"block_capacity":65535,)"
                           R"("tree_number":-1,"type_size":4,"type_id":"x","type_name":"i32"})"}) {
    EXPECT_TRUE(bkd_parse_manifest(text).error().is<Error::DataCorrupted>()) << text;
  }
}

TEST(HybridBkdTree, NothingIsVisibleBeforeAFlush) {
  MemFileSystem fs;
  auto index = open_i32(fs);
  ASSERT_NE(index, nullptr);
  write(*index, 1, 5);
  EXPECT_THAT(term(*index, std::int64_t{5}), IsOkAndHolds(IsEmpty()));
  // Without a visible tree even an unusable query has no hits.
  EXPECT_THAT(index->search_range({}, kI32, {}), IsOkAndHolds(IsEmpty()));
  EXPECT_THAT(term(*index, std::string("nope")), IsOkAndHolds(IsEmpty()));
}

TEST(HybridBkdTree, FlushPublishesATreeForLaterSnapshots) {
  MemFileSystem fs;
  auto index = open_i32(fs);
  ASSERT_NE(index, nullptr);
  write(*index, 1, 5);
  // Taken while no tree is flushed, so it counts 0 trees. The id is 1 because the counter starts
  // there.
  const BkdSnapshot before = index->snapshot();
  EXPECT_EQ(before, (BkdSnapshot{0, 1}));
  ASSERT_THAT(index->flush(), IsOk());
  EXPECT_TRUE(*fs.exists(kField / "_1" / "index.kdi"));
  EXPECT_TRUE(*fs.exists(kField / "_1" / "data_0001.kdd"));
  EXPECT_EQ(index->manifest().tree_number, 1u);
  EXPECT_EQ(index->visible_tree_count(), 1u);
  EXPECT_THAT(bkd_read_manifest(fs, kField / ".manifest"),
              IsOkAndHolds(std::optional<BkdManifest>(index->manifest())));

  // The old snapshot still counts 0 trees, so document 1 stays hidden from it after the flush.
  EXPECT_THAT(term(*index, std::int64_t{5}, before), IsOkAndHolds(IsEmpty()));
  EXPECT_THAT(term(*index, std::int64_t{5}, index->snapshot()), IsOkAndHolds(ElementsAre(1)));
  EXPECT_THAT(term(*index, std::int64_t{5}), IsOkAndHolds(ElementsAre(1)));  // id 0: current

  // The new in-memory tree is empty with the old settings.
  EXPECT_TRUE(index->mutable_tree().root().is_leaf());
  EXPECT_EQ(index->mutable_tree().block_capacity(), 65535u);
  write(*index, 2, 5);
  // Document 2 is written by now but not flushed. The snapshot therefore counts one tree and must
  // go on finding document 1 alone after the second flush.
  const BkdSnapshot one = index->snapshot();
  ASSERT_THAT(index->flush(), IsOk());
  EXPECT_TRUE(*fs.exists(kField / "_2" / "index.kdi"));
  EXPECT_THAT(term(*index, std::int64_t{5}, one), IsOkAndHolds(ElementsAre(1)));
  EXPECT_THAT(term(*index, std::int64_t{5}), IsOkAndHolds(ElementsAre(1, 2)));
}

TEST(HybridBkdTree, QueryKindsAndBounds) {
  MemFileSystem fs;
  auto index = open_i32(fs);
  ASSERT_NE(index, nullptr);
  // Documents 0 to 9 each hold their own number as value. The largest possible id then shares the
  // value 7, which checks both equal keys and the upper end of the id range.
  for (std::uint32_t doc = 0; doc < 10; ++doc) write(*index, doc, doc);
  write(*index, std::numeric_limits<std::uint32_t>::max(), 7);
  ASSERT_THAT(index->flush(), IsOk());
  write(*index, 3, 3);  // the same doc in a second tree comes out once
  ASSERT_THAT(index->flush(), IsOk());

  auto range = [&](BkdRangeQuery q) { return index->search_range({}, kI32, q); };
  const BkdQueryValue v3 = std::int64_t{3}, v5 = std::int64_t{5}, v7 = std::int64_t{7};
  // In turn: gte 5 wins over gt 3; 3 < x < 5 leaves 4; lte 3 wins over lt 7; and a lower bound of
  // 7 above an upper bound of 3 gives no hits, not an error.
  EXPECT_THAT(range(rq(v3, v5, {}, v5)), IsOkAndHolds(ElementsAre(5)));
  EXPECT_THAT(range(rq(v3, {}, v5, {})), IsOkAndHolds(ElementsAre(4)));
  EXPECT_THAT(range(rq({}, v3, v7, v3)), IsOkAndHolds(ElementsAre(3)));
  EXPECT_THAT(range(rq({}, v7, {}, v3)), IsOkAndHolds(IsEmpty()));
  EXPECT_THAT(range(rq({}, v5, {}, v7)),
              IsOkAndHolds(ElementsAre(5, 6, 7, std::numeric_limits<std::uint32_t>::max())));
  EXPECT_THAT(term(*index, std::int64_t{3}), IsOkAndHolds(ElementsAre(3)));
  EXPECT_THAT(term(*index, true), IsOkAndHolds(IsEmpty()));
  // 4.0 has no fraction, so it converts to the integer key 4.
  EXPECT_THAT(term(*index, 4.0), IsOkAndHolds(ElementsAre(4)));
  EXPECT_THAT(term(*index, std::string("+6")), IsOkAndHolds(ElementsAre(6)));
  EXPECT_THAT(index->search_text({}, kI32, "007"),
              IsOkAndHolds(ElementsAre(7, std::numeric_limits<std::uint32_t>::max())));

  // Now that trees are visible, unusable queries are refused: a missing upper or lower bound, a
  // Boolean bound, text that is no number, a value beyond 32 bits (2 to the power of 40), text
  // with a leading space, and a field type that does not belong to the index's key type.
  EXPECT_TRUE(is_invalid_request(range(rq({}, v3, {}, {}))));
  EXPECT_TRUE(is_invalid_request(range(rq({}, {}, v3, {}))));
  EXPECT_TRUE(is_invalid_request(range(rq({}, true, {}, v3))));
  EXPECT_TRUE(is_invalid_request(term(*index, std::string("seven"))));
  EXPECT_TRUE(is_invalid_request(term(*index, std::int64_t{1} << 40)));
  EXPECT_TRUE(is_invalid_request(index->search_text({}, kI32, " 7")));
  EXPECT_TRUE(is_invalid_request(index->search_term({}, FieldType::BigInt, v3)));
}

TEST(HybridBkdTree, SnapshotIdsSkipZeroWhenTheCounterWraps) {
  MemFileSystem fs;
  auto index = open_i32(fs);
  ASSERT_NE(index, nullptr);
  // Starts the counter at its last value, as counting there would take over four billion
  // snapshots.
  index->set_next_snapshot_id_for_test(std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(index->snapshot().id, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(index->snapshot().id, 1u);
}

// Starts from a manifest padded with 50 NUL bytes and flushes once. The tree number goes from 0 to
// 1, so the JSON keeps its length, and the file must keep its old size with nothing but NUL bytes
// after the JSON.
TEST(HybridBkdTree, ManifestNeverShrinks) {
  MemFileSystem fs;
  ASSERT_THAT(fs.create_dir_all(kField), IsOk());
  const std::string old =
      bkd_manifest_json(bkd_new_manifest<std::int32_t>()) + std::string(50, '\0');
  fs.set_contents(kField / ".manifest", old);
  auto index = open_i32(fs);
  ASSERT_NE(index, nullptr);
  ASSERT_THAT(index->flush(), IsOk());
  const std::string now = *fs.contents(kField / ".manifest");
  EXPECT_EQ(now.size(), old.size());
  EXPECT_EQ(now.substr(0, now.find('\0')), bkd_manifest_json(index->manifest()));
  EXPECT_EQ(now.find_first_not_of('\0', now.find('\0')), std::string::npos);
}

TEST(HybridBkdTree, ReopensWhatAnEarlierProcessFlushed) {
  vimo::testing::TempDir temp;
  const auto dir = temp.path() / "index" / "3";
  {
    // Leaving this scope destroys the index, which stands in for the end of the process.
    auto index = open_i32(FileSystem::real(), dir);
    ASSERT_NE(index, nullptr);
    write(*index, 1, 10);
    ASSERT_THAT(index->flush(), IsOk());
    write(*index, 2, 20);
    ASSERT_THAT(index->flush(), IsOk());
    write(*index, 3, 30);  // never flushed: gone with the process
  }
  auto index = open_i32(FileSystem::real(), dir);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->tree_count(), 2u);
  EXPECT_EQ(index->snapshot().visible_tree_count, 2u);
  EXPECT_THAT(index->search_range({}, kI32, rq({}, std::int64_t{0}, {}, std::int64_t{99})),
              IsOkAndHolds(ElementsAre(1, 2)));
  // The reopened index must continue the numbering: two trees are committed, so this flush goes to
  // _3 and leaves the earlier ones alone.
  write(*index, 4, 40);
  ASSERT_THAT(index->flush(), IsOk());
  EXPECT_TRUE(std::filesystem::exists(dir / "_3" / "index.kdi"));
  EXPECT_THAT(term(*index, std::int64_t{40}), IsOkAndHolds(ElementsAre(4)));
}

TEST(HybridBkdTree, ReopenRefusesAnotherKeyTypeAndMissingTrees) {
  MemFileSystem fs;
  {
    auto index = open_i32(fs);
    ASSERT_NE(index, nullptr);
    ASSERT_THAT(index->flush(), IsOk());
  }
  // The manifest records 32-bit signed keys, so opening with 8-bit unsigned keys fails on the
  // manifest, before tree _1 is opened.
  auto as_u8 = HybridBkdTree<std::uint8_t>::open(fs, kField);
  ASSERT_FALSE(as_u8.has_value());
  EXPECT_TRUE(as_u8.error().is<Error::DataCorrupted>());

  // Cuts the tree's index file down to three bytes. The manifest still passes its check, so the
  // error comes from opening the tree and must fail the whole open.
  fs.set_contents(kField / "_1" / "index.kdi", "BKD");
  auto damaged = HybridBkdTree<std::int32_t>::open(fs, kField);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_TRUE(damaged.error().is<Error::IOError>());
}

// Every write of a flush (data file, index file, manifest) failing in turn: the flush fails,
// nothing changes, and once the disk heals the next flush publishes the right tree. A power
// cut after the failure and a reopen show the last committed state.
TEST(HybridBkdTree, FailedFlushChangesNothingAndDoesNotWedge) {
  for (std::uint64_t nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    MemFileSystem mem;
    FaultFileSystem fs(mem);
    auto index = open_i32(fs);
    ASSERT_NE(index, nullptr);
    write(*index, 1, 1);
    ASSERT_THAT(index->flush(), IsOk());
    write(*index, 2, 2);
    fs.fail_write(nth);
    EXPECT_FALSE(index->flush().has_value());
    EXPECT_EQ(index->tree_count(), 1u);
    EXPECT_EQ(index->manifest().tree_number, 1u);
    EXPECT_EQ(index->visible_tree_count(), 1u);
    // Document 2 is still waiting in the in-memory tree, which searches do not consult.
    EXPECT_THAT(term(*index, std::int64_t{2}), IsOkAndHolds(IsEmpty()));

    mem.drop_unsynced_data();
    {
      // Opens through the underlying file system, not the fault layer, to see just what was made
      // durable. The first index object stays alive for the retry.
      auto reopened = open_i32(mem);
      ASSERT_NE(reopened, nullptr);
      EXPECT_EQ(reopened->tree_count(), 1u);
      EXPECT_THAT(term(*reopened, std::int64_t{1}), IsOkAndHolds(ElementsAre(1)));
    }

    fs.heal();
    // The same index object tries again. Its in-memory tree kept document 2, and the tree number
    // is still 1, so the flush aims at _2 once more.
    ASSERT_THAT(index->flush(), IsOk());
    EXPECT_EQ(index->manifest().tree_number, 2u);
    EXPECT_THAT(term(*index, std::int64_t{2}), IsOkAndHolds(ElementsAre(2)));
    auto reopened = open_i32(mem);
    ASSERT_NE(reopened, nullptr);
    EXPECT_THAT(reopened->search_range({}, kI32, rq({}, std::int64_t{0}, {}, std::int64_t{9})),
                IsOkAndHolds(ElementsAre(1, 2)));
  }
}

TEST(HybridBkdTree, OpensEveryNumericFieldTypeOnly) {
  MemFileSystem fs;
  for (std::uint8_t byte = 0; byte < kFieldTypeCount; ++byte) {
    const FieldType type = *field_type_from_byte(byte);
    // Each type gets its own directory, because a manifest left by one key type would make the
    // next open fail.
    auto index = open_numeric_field_index(fs, type, kField / std::to_string(byte));
    EXPECT_EQ(index.has_value(), is_numeric(type)) << byte;
  }
}

// ---- Differential test against a model, for every key type -------------------------------

template <class T>
class HybridDifferential : public ::testing::Test {};
using KeyTypes = BkdKeyTypesIn<::testing::Types>;
// Runs the test below once for each key type in the list.
TYPED_TEST_SUITE(HybridDifferential, KeyTypes);

// The model keeps one multimap per flushed tree plus one for pending writes, mirroring how the
// index splits its data. After each flush, random range and term queries must give the same ids as
// a plain scan of the flushed maps.
TYPED_TEST(HybridDifferential, MatchesASortedMultimapAcrossFlushesDeletesAndReopen) {
  using T = TypeParam;
  const FieldType type = BkdKeyTraits<T>::field_type;
  MemFileSystem fs;
  auto opened = HybridBkdTree<T>::open(fs, kField);
  ASSERT_THAT(opened, IsOk());
  std::unique_ptr<HybridBkdTree<T>> index = std::move(*opened);

  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(3);
  // Signed types draw from -60 to 60 and unsigned ones from 0 to 120, which fits even 8-bit keys.
  // So narrow a range also makes many documents share a value.
  const int lo = std::is_signed_v<T> ? -60 : 0;
  std::uniform_int_distribution<int> key(lo, lo + 120);
  std::vector<std::multimap<int, std::uint32_t>> flushed;  // frozen per flushed tree
  std::multimap<int, std::uint32_t> pending;

  auto check = [&](int round) {
    for (int q = 0; q < 20; ++q) {
      // The bounds are not ordered, so a may exceed b. The scan then finds nothing, and the index
      // must answer with no hits as well.
      const int a = key(rng), b = key(rng);
      const bool ai = rng() % 2, bi = rng() % 2;
      std::vector<std::uint32_t> expected, point;
      for (const auto& tree : flushed) {
        for (const auto& [k, doc] : tree) {
          if ((ai ? k >= a : k > a) && (bi ? k <= b : k < b)) expected.push_back(doc);
          if (k == a) point.push_back(doc);
        }
      }
      // Brings the model's ids into the form the searches promise: ascending, each once.
      for (auto* v : {&expected, &point}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
      }
      BkdRangeQuery range;
      (ai ? range.gte : range.gt) = BkdQueryValue(std::int64_t{a});
      (bi ? range.lte : range.lt) = BkdQueryValue(std::int64_t{b});
      auto got = index->search_range({}, type, range);
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      ASSERT_EQ(*got, expected) << "round " << round << " range " << a << ".." << b;
      auto exact = index->search_term({}, type, BkdQueryValue(std::int64_t{a}));
      ASSERT_TRUE(exact.has_value()) << exact.error().to_string();
      ASSERT_EQ(*exact, point) << "round " << round << " term " << a;
    }
  };

  std::uint32_t next_doc = 0;
  for (int round = 0; round < 12; ++round) {
    const int writes = 1 + static_cast<int>(rng() % 300);
    for (int w = 0; w < writes; ++w) {
      // Some documents get two values, some values many documents.
      const std::uint32_t doc = rng() % 4 == 0 && next_doc > 0 ? next_doc - 1 : next_doc++;
      const int k = key(rng);
      ASSERT_THAT(index->write(doc, FieldValue::big_int(k), type), IsOk());
      pending.emplace(k, doc);
    }
    for (int d = 0; d < 5 && next_doc > 0; ++d) {
      // The id may belong to a document that is already flushed. Removal reaches only the
      // in-memory tree, so the model erases from pending and leaves the flushed maps untouched.
      const std::uint32_t doc = rng() % next_doc;
      index->remove(doc);
      std::erase_if(pending, [doc](const auto& kv) { return kv.second == doc; });
    }
    ASSERT_THAT(index->flush(), IsOk());
    flushed.push_back(std::move(pending));
    // A moved-from multimap has an unspecified content, so it is cleared before reuse.
    pending.clear();
    check(round);
    // Rounds 3, 7 and 11 end with a reopen.
    if (round % 4 == 3) {
      for (int w = 0; w < 10; ++w) {
        // These writes are left out of pending because they must vanish. Their ids stay used up,
        // so later rounds do not hand them to new documents.
        ASSERT_THAT(index->write(next_doc++, FieldValue::big_int(key(rng)), type), IsOk());
      }
      index.reset();  // unflushed writes are lost with the process
      auto again = HybridBkdTree<T>::open(fs, kField);
      ASSERT_THAT(again, IsOk());
      index = std::move(*again);
      ASSERT_EQ(index->tree_count(), flushed.size());
      check(round);
    }
  }
}

}  // namespace
}  // namespace vimo::engine
