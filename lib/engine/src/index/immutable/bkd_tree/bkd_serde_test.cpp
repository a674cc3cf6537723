/*
 * Pins the byte formats of the BKD codec by comparing its output with images built by hand, then
 * checks decoding and error texts. Expected bytes come from the Bytes builder, which shifts values
 * itself instead of calling the codec, so a mistake in the codec's byte order cannot cancel out.
 * Trees are filled through the real insert path where the layout of a whole image matters; single
 * blocks and records are built directly where a rare value is needed.
 */
#include "lib/engine/src/index/immutable/bkd_tree/bkd_serde.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/result_matchers.h"

namespace vimo::engine {
namespace {

using ::vimo::testing::IsOk;

// Little-endian byte string builder for golden images.
struct Bytes {
  std::string s;
  Bytes& u8(std::uint8_t v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  // Low byte first; the wider writers build on this one, so the order holds for them too.
  Bytes& u16(std::uint16_t v) { return u8(v & 0xff).u8(v >> 8); }
  Bytes& u32(std::uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
  Bytes& u64(std::uint64_t v) { return u32(v & 0xffffffffu).u32(v >> 32); }
  // A literal passed here ends before its terminating zero, so the fourth byte of a magic has to
  // be added with u8(0).
  Bytes& raw(std::string_view v) {
    s += v;
    return *this;
  }
};

// A fatal assertion in this helper returns from the helper only; the calling test carries on.
template <class T>
void insert(MutableBkdTree<T>& tree, T key, std::uint32_t doc) {
  const T point[1] = {key};
  ASSERT_THAT(mutable_bkd_insert(tree, std::span<const T>(point), doc), IsOk());
}

TEST(BkdSerde, FreshTreeWritesGoldenFiles) {
  MutableBkdTree<double> tree(1, 512, 65535);
  auto image = bkd_serialize_tree(tree);
  ASSERT_THAT(image, IsOk());
  // An empty tree still has one leaf with one empty block. The body length is 8, covering the
  // capacity 65535 and the entry count 0.
  EXPECT_EQ(image->data,
            Bytes().raw("LEF").u8(0).u32(1).raw("BLK").u8(0).u32(8).u32(65535).u32(0).s);

  std::string header(312, '\0');
  Bytes h;
  // The u32(0) is the gap between the version and the 64-bit dimensions. The second 512 is the
  // sort threshold, which the constructor call above does not pass.
  h.u32(1).u32(0).u64(1).u64(512).u64(65535).u64(512).u32(8);
  // Replaces the first 44 bytes with 44 others, so the string keeps its 312 bytes.
  header.replace(0, h.s.size(), h.s);
  header[299] = 1;  // root_is_leaf; root_offset 0 stays zero
  EXPECT_EQ(image->index, Bytes().raw("BKD").u8(0).u32(312).raw(header).s);
  EXPECT_EQ(image->header.root_is_leaf, 1);
  EXPECT_EQ(image->header.root_offset, 0u);
  // Skips the magic and the length, since the decoder expects the header bytes alone.
  EXPECT_EQ(bkd_decode_header(std::span<const char>(image->index).subspan(8)), image->header);
}

// Inserting the same point twice gives one entry with two ids, not two entries.
TEST(BkdSerde, EntryBytesOfA16BitKeyWithTwoDocIds) {
  MutableBkdTree<std::int16_t> tree(1, 512, 65535);
  insert<std::int16_t>(tree, -2, 7);
  insert<std::int16_t>(tree, -2, 9);
  auto image = bkd_serialize_tree(tree);
  ASSERT_THAT(image, IsOk());
  // The size adds up as 4 for the coordinate count, 2 for the key, 1 for the flag, 4 for the id
  // count and 8 for the ids, which makes 19.
  const std::string entry = Bytes().u32(1).u16(0xfffe).u8(1).u32(2).u32(7).u32(9).s;
  ASSERT_EQ(entry.size(), 19u);
  const std::string body = Bytes().u32(65535).u32(1).u32(19).raw(entry).s;
  EXPECT_EQ(image->data,
            Bytes().raw("LEF").u8(0).u32(1).raw("BLK").u8(0).u32(body.size()).raw(body).s);
}

TEST(BkdSerde, EmptyAndMissingDocIdListsRoundTrip) {
  // The first entry has no id list and the second has an empty one; the trailing 9 is the block
  // capacity.
  BkdBlock<std::int32_t> block{{{{5}, std::nullopt}, {{6}, std::vector<std::uint32_t>{}}}, 9};
  BkdNode<std::int32_t> node;
  node.kind = BkdLeaf<std::int32_t>({block});
  std::string index, data;
  ASSERT_THAT(bkd_serialize_node(node, index, data), IsOk());
  // Leaf header, block header, capacity, count, then L = 4+4+1 = 9 and L = 4+4+5 = 13.
  const std::string body =
      Bytes().u32(9).u32(2).u32(9).u32(1).u32(5).u8(0).u32(13).u32(1).u32(6).u8(1).u32(0).s;
  // The first 16 bytes are the leaf's magic and block count, then the block's magic and body
  // length.
  EXPECT_EQ(data.substr(16), body);
  auto decoded = bkd_deserialize_block<std::int32_t>(std::span<const char>(body));
  ASSERT_THAT(decoded, IsOk());
  EXPECT_EQ(*decoded, block);
}

// A root with two leaf children, for each record layout.
template <class T>
void check_two_leaf_tree(std::size_t record_size, std::size_t value_at, std::size_t flags_at,
                         std::size_t left_at) {
  SCOPED_TRACE(BkdKeyTraits<T>::type_name);
  MutableBkdTree<T> tree(1, 1, 1);  // the second distinct point splits the root leaf
  // Key 1 ends up in the left leaf and key 3 in the right, one entry with one id each.
  insert<T>(tree, T(1), 1);
  insert<T>(tree, T(3), 2);
  ASSERT_FALSE(tree.root().is_leaf());
  auto image = bkd_serialize_tree(tree);
  ASSERT_THAT(image, IsOk());
  EXPECT_EQ(bkd_node_record_size<T>(), record_size);
  ASSERT_EQ(image->index.size(), 320 + record_size);
  EXPECT_EQ(image->header.root_is_leaf, 0);
  EXPECT_EQ(image->header.root_offset, 320u);

  const std::span<const char> record = std::span<const char>(image->index).subspan(320);
  const auto decoded = bkd_decode_node_record<T>(record);
  // In order: leaf header, block header, capacity and entry count, entry length, coordinate count,
  // key, flag, id count, one id. That is 41 bytes plus the key, so 42 for an 8-bit key and 49 for
  // a double.
  const std::uint64_t left_leaf_size = 8 + 8 + 8 + 4 + 4 + sizeof(T) + 1 + 4 + 4;
  EXPECT_EQ(decoded.split_dim, 0);
  EXPECT_EQ(decoded.left_is_leaf, 1);
  EXPECT_EQ(decoded.right_is_leaf, 1);
  EXPECT_EQ(decoded.left, 0u);
  // The leaves are written back to back, so the right one starts where the left one ends.
  EXPECT_EQ(decoded.right, left_leaf_size);
  EXPECT_EQ(image->data.size(), 2 * left_leaf_size);
  // Field positions, padding zero.
  EXPECT_EQ(record[flags_at], 1);
  EXPECT_EQ(record[flags_at + 1], 1);
  // The right offset follows the left by 8 bytes. Its value is below 256, so the lowest byte,
  // stored first, carries all of it.
  EXPECT_EQ(static_cast<std::uint8_t>(record[left_at + 8]), left_leaf_size);
  std::string reencoded;
  bkd_encode_node_record(reencoded, decoded);
  EXPECT_EQ(reencoded, std::string(record.begin(), record.end()));
  // Covers the gap between the 2-byte split dimension and the value. For 8-bit and 16-bit keys the
  // value starts at 2 and the loop does not run.
  for (std::size_t i = 2; i < value_at; ++i) EXPECT_EQ(record[i], 0) << i;
  for (std::size_t i = flags_at + 2; i < left_at; ++i) EXPECT_EQ(record[i], 0) << i;
}

TEST(BkdSerde, NodeRecordLayoutPerKeyWidth) {
  // The arguments are the record size, then the positions of the split value, the left flag and
  // the left offset. An 8-bit key at 2 puts the flags at 3 and 4, and the offsets then round up to
  // 8.
  check_two_leaf_tree<std::int8_t>(24, 2, 3, 8);
  check_two_leaf_tree<std::uint8_t>(24, 2, 3, 8);
  check_two_leaf_tree<std::int16_t>(24, 2, 4, 8);
  check_two_leaf_tree<std::uint32_t>(32, 4, 8, 16);
  check_two_leaf_tree<float>(32, 4, 8, 16);
  check_two_leaf_tree<std::int64_t>(40, 8, 16, 24);
  check_two_leaf_tree<double>(40, 8, 16, 24);
}

TEST(BkdSerde, NodeRecordKeepsKeyBitsAndFlags) {
  // The flag 7 must survive as 7 rather than become 1, and the left offset has eight different
  // bytes so that any swap shows.
  BkdNodeRecord<std::int16_t> record{3, -2, 7, 0, 0x1122334455667788ULL, 42};
  std::string bytes;
  bkd_encode_node_record(bytes, record);
  EXPECT_EQ(bytes,
            Bytes().u16(3).u16(0xfffe).u8(7).u8(0).u16(0).u64(0x1122334455667788ULL).u64(42).s);
  EXPECT_EQ(bkd_decode_node_record<std::int16_t>(bytes), record);
}

TEST(BkdSerde, BlockDecoderRejectsDamagedBodies) {
  struct Case {
    const char* name;
    std::string body;
    const char* text;
  };
  // Keys are 4 bytes wide here. After the capacity and entry count, each longer body breaks one
  // check while passing those before it: "id count past entry" declares 10 bytes, of which 9 are
  // used up to the flag, leaving 1 where the count needs 4. In "huge entry count" no bytes follow,
  // so the reserve is capped at zero entries and the first pass fails.
  const std::vector<Case> cases = {
      {"short body", Bytes().u32(1).s, "block body shorter than 8 bytes"},
      {"flag 2", Bytes().u32(1).u32(1).u32(9).u32(1).u32(5).u8(2).s, "Invalid doc_ids flag"},
      {"no flag byte", Bytes().u32(1).u32(1).u32(8).u32(1).u32(5).s, "Invalid doc_ids flag"},
      {"length prefix past body", Bytes().u32(1).u32(1).u16(9).s,
       "entry length runs past the block body"},
      {"entry past body", Bytes().u32(1).u32(1).u32(90).u32(1).s, "entry runs past the block body"},
      {"entry length below 4", Bytes().u32(1).u32(1).u32(3).u32(0).s, "entry length below 4"},
      {"coordinates past entry", Bytes().u32(1).u32(1).u32(9).u32(0xffffffffu).u32(5).u8(0).s,
       "coordinates run past the entry"},
      {"id count past entry", Bytes().u32(1).u32(1).u32(10).u32(1).u32(5).u8(1).u16(0).s,
       "doc id count runs past the entry"},
      {"ids past entry",
       Bytes().u32(1).u32(1).u32(17).u32(1).u32(5).u8(1).u32(0xffffffffu).u32(1).s,
       "doc ids run past the entry"},
      {"huge entry count", Bytes().u32(1).u32(0xffffffffu).s,
       "entry length runs past the block body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto block = bkd_deserialize_block<std::int32_t>(std::span<const char>(c.body));
    ASSERT_FALSE(block.has_value());
    const auto* bkd = block.error().get_if<Error::BKDError>();
    ASSERT_NE(bkd, nullptr);
    // The exact text shows which check fired; a bare failure could come from a different one.
    EXPECT_EQ(bkd->error.serialization(), c.text);
  }
}

TEST(BkdSerde, BlockDecoderSkipsTrailingBytes) {
  // Entry bytes beyond its doc ids, and body bytes after the last entry, are ignored.
  const std::string body =
      Bytes().u32(4).u32(1).u32(12).u32(1).u32(5).u8(0).raw("xyz").raw("tail").s;
  auto block = bkd_deserialize_block<std::int32_t>(std::span<const char>(body));
  // The entry needs 9 bytes but declares 12, which takes in "xyz"; "tail" lies past the single
  // counted entry.
  ASSERT_THAT(block, IsOk());
  EXPECT_EQ(block->entries, (std::vector<BkdEntry<std::int32_t>>{{{5}, std::nullopt}}));
  EXPECT_EQ(block->capacity, 4u);
}

TEST(BkdSerde, WrappedDecoderErrorText) {
  const Error inner = Error::BKDError{BkdStorageError::Serialization("Invalid doc_ids flag")};
  // The expected message shows both layers: the outer prefix of the wrapper and the inner prefix
  // added for a BKDError.
  const Error outer = bkd_block_deserialize_failed(inner);
  const auto* corrupted = outer.get_if<Error::DataCorrupted>();
  ASSERT_NE(corrupted, nullptr);
  EXPECT_EQ(corrupted->message,
            "Block deserialize failed: Errors occurs when perform bkd indexing: Invalid doc_ids "
            "flag");
}

}  // namespace
}  // namespace vimo::engine
