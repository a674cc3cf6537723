/*
 * Runs BitsetIndex on in-memory file systems and checks the exact bytes of a flush, the bitmap
 * that each kind of value or query picks, what a snapshot sees, and how open and flush behave on
 * damaged files and failed writes. Expected images are put together by hand from le16 and le32, so
 * the byte checks do not lean on the serializer they test. Most tests write ids, then read them
 * back through the ids helper, which searches a fresh snapshot. The large-container test leaves
 * the index out and calls the two Roaring functions directly.
 */
#include "lib/engine/src/bitset/bitset_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/engine/src/bitset/roaring_format.h"
#include "lib/engine/src/kvstore/fault_file_system.h"
#include "lib/engine/src/kvstore/mem_file_system.h"
#include "tests/support/result_matchers.h"

namespace vimo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::vimo::testing::IsErrorWithText;
using ::vimo::testing::IsOk;

// Low byte first, as the image stores it: 5000 (0x1388) gives 0x88, then 0x13. The braces build a
// string of exactly two chars, so zero bytes are kept.
std::string le16(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// Takes a new snapshot on each call, so the result includes writes that have not been flushed yet.
std::vector<DocId> ids(BitsetIndex& index, const Query& query) {
  auto it = index.search(query, index.snapshot());
  EXPECT_THAT(it, IsOk());
  auto all = collect_all(**it, 2);
  EXPECT_THAT(all, IsOk());
  std::vector<DocId> out;
  for (const auto& e : *all) {
    EXPECT_EQ(e.score, 1.0f);
    out.push_back(e.doc_id);
  }
  return out;
}

Query term(Term value) { return TermQuery{.field = "b", .value = std::move(value)}; }
Query match(std::string text) {
  MatchQuery q;
  q.field = "b";
  q.query = std::move(text);
  return q;
}
// The index refuses this query kind; it serves only the error checks.
Query prefix(std::string text) {
  PrefixQuery q;
  q.field = "b";
  q.value = Term::string(std::move(text));
  return q;
}
// Has no bounds, because the query is refused for its kind alone.
Query range() {
  RangeQuery q;
  q.field = "b";
  return q;
}

TEST(BitsetIndex, FlushWritesThePortableFormat) {
  MemFileSystem fs;
  ASSERT_THAT(fs.create_dir_all("/i/3"), IsOk());
  auto index = BitsetIndex::open(fs, "/i/3");
  ASSERT_THAT(index, IsOk());
  // A fresh index flushes two 8-byte empty images.
  ASSERT_THAT((*index)->flush(), IsOk());
  // An empty bitmap still gets its file: the cookie, then a container count of 0.
  EXPECT_EQ(fs.contents("/i/3/true_bitset"), le32(12346) + le32(0));
  EXPECT_EQ(fs.contents("/i/3/false_bitset"), le32(12346) + le32(0));

  ASSERT_THAT((*index)->write(3, FieldValue::boolean(true), FieldType::Boolean), IsOk());
  // The text selects the false bitmap; the field type plays no part in that choice.
  ASSERT_THAT((*index)->write(5, FieldValue::text("false"), FieldType::Boolean), IsOk());
  ASSERT_THAT((*index)->flush(), IsOk());
  // Id 3 has key 0 and low half 3. The second le16(0) is the cardinality minus one, and 16 is the
  // offset of the container: 8 bytes of cookie and count, 4 of key and cardinality, 4 of offset.
  EXPECT_EQ(fs.contents("/i/3/true_bitset"),
            le32(12346) + le32(1) + le16(0) + le16(0) + le32(16) + le16(3));
  EXPECT_EQ(fs.contents("/i/3/false_bitset"),
            le32(12346) + le32(1) + le16(0) + le16(0) + le32(16) + le16(5));

  // Reopened, the bitmaps come back.
  auto reopened = BitsetIndex::open(fs, "/i/3");
  ASSERT_THAT(reopened, IsOk());
  EXPECT_THAT(ids(**reopened, term(Term::boolean(true))), ElementsAre(3));
  EXPECT_THAT(ids(**reopened, term(Term::boolean(false))), ElementsAre(5));
}

TEST(BitsetIndex, ValuesAndQueriesSelectABitmap) {
  MemFileSystem fs;
  // The directory is not created first: this test never flushes, and open takes missing files as
  // empty bitmaps.
  auto index = BitsetIndex::open(fs, "/f");
  ASSERT_THAT(index, IsOk());
  struct Case {
    std::uint32_t doc;
    FieldValue value;
  };
  // Docs 1, 4, 5 and 8 equal 1 or read "true", so they go to the true bitmap. Docs 2, 3, 6 and 7
  // go to the false one; NaN lands there because it is not equal to 1.0.
  const Case cases[] = {{1, FieldValue::integer(1)},        {2, FieldValue::integer(2)},
                        {3, FieldValue::double_value(0.5)}, {4, FieldValue::float_value(1.0f)},
                        {5, FieldValue::text("true")},      {6, FieldValue::byte(0)},
                        {7, FieldValue::double_value(NAN)}, {8, FieldValue::unsigned_big_int(1)}};
  for (const auto& c : cases)
    ASSERT_THAT((*index)->write(c.doc, c.value, FieldType::Boolean), IsOk()) << c.doc;
  EXPECT_THAT(ids(**index, term(Term::integer(1))), ElementsAre(1, 4, 5, 8));
  EXPECT_THAT(ids(**index, term(Term::floating(1.0))), ElementsAre(1, 4, 5, 8));
  // No document holds 7, yet the query has hits: an integer other than 1 selects the whole false
  // bitmap, it does not look for that value.
  EXPECT_THAT(ids(**index, term(Term::integer(7))), ElementsAre(2, 3, 6, 7));
  EXPECT_THAT(ids(**index, term(Term::string("false"))), ElementsAre(2, 3, 6, 7));
  EXPECT_THAT(ids(**index, match("true")), ElementsAre(1, 4, 5, 8));

  // Refused without stopping: other texts, dates, other query kinds.
  EXPECT_THAT((*index)->write(9, FieldValue::text("yes"), FieldType::Boolean),
              IsErrorWithText(HasSubstr("failed to parse value [yes]")));
  EXPECT_THAT((*index)->write(9, FieldValue::date("2020-01-01"), FieldType::Boolean),
              IsErrorWithText(HasSubstr("failed to parse value")));
  const auto snap = (*index)->snapshot();
  // Text is compared exactly, so a capital letter or a leading space is enough for a refusal.
  for (const Query& q : {match("True"), term(Term::string(" true")), prefix("t"), range()}) {
    EXPECT_THAT((*index)->search(q, snap), IsErrorWithText(HasSubstr("invalid search request")));
  }
}

TEST(BitsetIndex, SnapshotDoesNotSeeLaterWrites) {
  MemFileSystem fs;
  auto index = BitsetIndex::open(fs, "/f");
  ASSERT_THAT(index, IsOk());
  ASSERT_THAT((*index)->write(1, FieldValue::boolean(true), FieldType::Boolean), IsOk());
  // Taken between the two writes, so it holds doc 1 only.
  const auto snapshot = (*index)->snapshot();
  ASSERT_THAT((*index)->write(2, FieldValue::boolean(true), FieldType::Boolean), IsOk());
  auto it = (*index)->search(term(Term::boolean(true)), snapshot);
  ASSERT_THAT(it, IsOk());
  auto all = collect_all(**it);
  ASSERT_THAT(all, IsOk());
  // Doc 2 is in the index by now but must not show here. The assertion also guards the element
  // access below.
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].doc_id, 1u);
}

TEST(BitsetIndex, OpenReadsHalfAFlushAndRefusesDamagedFiles) {
  MemFileSystem fs;
  // A first flush cut short between the two files: the missing bitmap is empty.
  fs.set_contents("/a/true_bitset", le32(12346) + le32(1) + le16(0) + le16(1) + le32(16) +
                                        le16(3) + le16(9));
  // Only the true file exists in this directory, and open must still succeed.
  auto half = BitsetIndex::open(fs, "/a");
  ASSERT_THAT(half, IsOk());
  EXPECT_THAT(ids(**half, term(Term::boolean(true))), ElementsAre(3, 9));
  EXPECT_THAT(ids(**half, term(Term::boolean(false))), ElementsAre());

  // A valid 20-byte image of ids 3 and 9: the stored cardinality 1 means two ids.
  const std::string good = le32(12346) + le32(1) + le16(0) + le16(1) + le32(16) + le16(3) + le16(9);
  // Each entry trips a different check of the reader. In the last one the stored 5000 means 5001
  // ids, which is above the array limit of 4096, so the reader wants 8192 bitmap bytes and finds
  // none.
  const std::string damaged[] = {
      "",                               // no cookie
      le32(99) + le32(0),               // unknown cookie
      le32(12346) + le32(70000),        // absurd count
      good.substr(0, good.size() - 1),  // truncated container
      le32(12346) + le32(1) + le16(0) + le16(1) + le32(16) + le16(9) + le16(3),  // unsorted
      le32(12346) + le32(1) + le16(0) + le16(5000) + le32(16),  // missing bitmap container
  };
  for (const auto& bytes : damaged) {
    fs.set_contents("/b/true_bitset", bytes);
    // The other file is valid, so an error can come only from the damaged one.
    fs.set_contents("/b/false_bitset", good);
    EXPECT_THAT(BitsetIndex::open(fs, "/b"), IsErrorWithText(HasSubstr("invalid roaring bitmap")))
        << bytes.size();
  }
  fs.set_contents("/b/true_bitset", good + "trailing bytes are ignored");
  auto index = BitsetIndex::open(fs, "/b");
  ASSERT_THAT(index, IsOk());
  EXPECT_THAT(ids(**index, term(Term::boolean(true))), ElementsAre(3, 9));
}

TEST(BitsetIndex, LargeContainersUseBitmapsAndRoundTrip) {
  // The 5000 ids run from 70000 to 84997 and share the high half 1, so their one container passes
  // 4096 ids and is written as a bitmap. The last id adds an array container with key 0xFFFF, near
  // the top of the id range.
  std::vector<std::uint32_t> many;
  for (std::uint32_t i = 0; i < 5000; ++i) many.push_back(70000 + i * 3);  // keys 1 to 4
  many.push_back(0xFFFFFFFE);
  const std::string image = roaring_serialize(many);
  auto back = roaring_deserialize(image);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, many);

  std::vector<std::uint32_t> dense;
  // 4097 is the smallest count that no longer fits an array container.
  for (std::uint32_t i = 0; i < 4097; ++i) dense.push_back(i);
  const std::string bitmap = roaring_serialize(dense);
  // Cookie and count take 8 bytes, the key, cardinality and offset of the one container another 8,
  // and the bitmap 8192.
  EXPECT_EQ(bitmap.size(), 8u + 8u + 8192u);
  auto dense_back = roaring_deserialize(bitmap);
  ASSERT_THAT(dense_back, IsOk());
  EXPECT_EQ(*dense_back, dense);
}

TEST(BitsetIndex, FailedFlushLeavesTheOldFile) {
  MemFileSystem mem;
  // Faults are set on this wrapper, while mem below it shows what was really stored.
  FaultFileSystem fs(mem);
  ASSERT_THAT(fs.create_dir_all("/f"), IsOk());
  auto index = BitsetIndex::open(fs, "/f");
  ASSERT_THAT(index, IsOk());
  ASSERT_THAT((*index)->write(1, FieldValue::boolean(true), FieldType::Boolean), IsOk());
  ASSERT_THAT((*index)->flush(), IsOk());
  const auto before = mem.contents("/f/true_bitset");
  ASSERT_THAT((*index)->write(2, FieldValue::boolean(true), FieldType::Boolean), IsOk());
  fs.fail_write(1, 5);
  EXPECT_FALSE((*index)->flush().has_value());
  // The new content reaches the final name only by a rename, so a failed write leaves the old
  // bytes there.
  EXPECT_EQ(mem.contents("/f/true_bitset"), before);
  fs.heal();
  // The failed flush did not drop doc 2 from memory, so a second flush is enough to store it.
  ASSERT_THAT((*index)->flush(), IsOk());
  auto reopened = BitsetIndex::open(mem, "/f");
  ASSERT_THAT(reopened, IsOk());
  EXPECT_THAT(ids(**reopened, term(Term::boolean(true))), ElementsAre(1, 2));
}

}  // namespace
}  // namespace vimo::engine
