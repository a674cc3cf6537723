// Byte layouts of posting blocks and of the segment's small files, and the BM25 values.
#include <bit>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/engine/src/index/immutable/inverted/block.h"
#include "lib/engine/src/index/immutable/inverted/segment_files.h"
#include "lib/engine/src/kvstore/mem_file_system.h"
#include "tests/support/result_matchers.h"

namespace vimo::engine {
namespace {

using ::testing::ElementsAre;
using ::vimo::testing::IsOk;

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TermDetail detail(std::vector<std::uint32_t> positions) {
  TermDetail d;
  for (std::uint32_t p : positions) {
    d.positions.push_back(p);
    d.start_offsets.push_back(p * 10);
    d.end_offsets.push_back(p * 10 + 5);
  }
  return d;
}

TEST(PostingBlock, EncodesTheListFormByteForByte) {
  PostingBlock block(1);
  block.add_document(44, detail({3, 7}));
  block.add_document(10, detail({0}));
  block.set_score(10, 0.5f);
  block.set_score(44, 1.25f);
  block.set_max_score(1.25f);
  EXPECT_EQ(hex(block.encode()),
            "01"        // block key
            "01"        // documents - 1
            "0000a03f"  // max score 1.25
            "00"        // list
            "0a2c"      // offsets 10, 44
            "0000003f"
            "01000000"
            "00000000"
            "00000000"
            "05000000"  // doc 10
            "0000a03f"
            "02000000"
            "03000000"
            "1e000000"
            "23000000"  // doc 44
            "07000000"
            "46000000"
            "4b000000");
  auto decoded = decode_posting_block(std::span<const char>(block.encode()));
  ASSERT_THAT(decoded, IsOk());
  EXPECT_EQ(decoded->score(44), 1.25f);
  EXPECT_EQ(decoded->term_frequency(44), 2u);
  EXPECT_EQ(*decoded->term_detail(44), detail({3, 7}));
  EXPECT_EQ(decoded->encode(), block.encode());
}

TEST(PostingBlock, SwitchesToABitsetAtThirtyTwoDocuments) {
  PostingBlock block(0);
  for (int i = 0; i < 31; ++i) block.add_document(static_cast<std::uint8_t>(i * 2), detail({1}));
  block.add_document(0, detail({1}));  // present already: no change
  EXPECT_FALSE(block.doc_set().is_bitset());
  for (int i = 0; i < 31; ++i) block.set_score(static_cast<std::uint8_t>(i * 2), 1.0f);
  std::string list = block.encode();
  EXPECT_EQ(static_cast<unsigned char>(list[1]), 30);
  EXPECT_EQ(list.size(), 7u + 31 + 31 * 20);

  block.add_document(255, detail({1, 2, 3}));
  block.set_score(255, 1.0f);
  ASSERT_TRUE(block.doc_set().is_bitset());
  std::string set = block.encode();
  EXPECT_EQ(set[6], 1);
  EXPECT_EQ(set.size(), 7u + 32 + 31 * 20 + 44);             // three occurrences: a 44-byte record
  EXPECT_EQ(static_cast<unsigned char>(set[7 + 31]), 0x80);  // offset 255: bit 7 of byte 31

  PostingBlock full(9);
  for (int i = 0; i < 256; ++i) {
    full.add_document(static_cast<std::uint8_t>(i), detail({0}));
    full.set_score(static_cast<std::uint8_t>(i), 1.0f);
  }
  EXPECT_EQ(static_cast<unsigned char>(full.encode()[1]), 255);
}

TEST(PostingBlock, BitsetIteratesAscending) {
  std::array<std::uint32_t, 8> words{};
  for (unsigned o : {0u, 31u, 32u, 255u}) words[o / 32] |= 1u << (o % 32);
  EXPECT_THAT(BlockDocSet::from_words(words).offsets(), ElementsAre(0, 31, 32, 255));
  EXPECT_THAT(BlockDocSet::from_list({9, 3}).offsets(), ElementsAre(9, 3));
}

TEST(PostingBlock, DecodingChecksEveryLength) {
  PostingBlock block(0);
  block.add_document(5, detail({1, 2}));
  block.set_score(5, 1.0f);
  const std::string good = block.encode();
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t variant;
  };
  auto with = [&](std::size_t at, char value) {
    std::string b = good;
    b[at] = value;
    return b;
  };
  const std::size_t io = 0, invalid = 9, corrupted = 14;
  const Case cases[] = {
      {"six bytes", good.substr(0, 6), io},
      {"unknown kind", with(6, 2), invalid},
      {"list shorter than its count", std::string("\0\x09\0\0\0\0\0\1\2\3\4\5", 12), io},
      {"short record", good.substr(0, good.size() - 13), io},
      {"short occurrence", good.substr(0, good.size() - 1), io},
      {"bitset without documents", std::string("\0\0\0\0\0\0\1", 7) + std::string(32, '\0'),
       corrupted},
      {"list out of order", std::string("\0\1\0\0\0\0\0\x09\x03", 9), corrupted},
  };
  for (const Case& c : cases) {
    auto decoded = decode_posting_block(std::span<const char>(c.bytes));
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error().index(), c.variant) << c.name << ": " << decoded.error().to_string();
  }
  EXPECT_THAT(decode_posting_block(std::span<const char>(good + "trailing")), IsOk());
}

TEST(Bm25, MatchesTheSinglePrecisionStepsToTheBit) {
  // Expected bits computed independently, step by step in single precision.
  const float w = bm25_weight(1, 1);
  EXPECT_EQ(bits(w), 0x3f2205c8u);
  EXPECT_EQ(bits(bm25_score(w, 1, 1, bm25_average_length(1, 1))), 0x3e934b13u);
  const float avg = bm25_average_length(6, 2);
  EXPECT_EQ(bits(bm25_score(bm25_weight(2, 2), 1, 2, avg)), 0x3e582d04u);
  EXPECT_EQ(bits(bm25_score(bm25_weight(2, 2), 1, 4, avg)), 0x3e244b2du);
  EXPECT_EQ(bits(bm25_score(bm25_weight(2, 1), 2, 4, avg)), 0x3f5f1319u);
  // A term in every document of a large segment still weighs more than zero.
  EXPECT_GT(bm25_weight(1000000, 1000000), 0.0f);
}

TEST(PostingsMeta, LayoutIsFixedWidthLittleEndian) {
  SegmentOffset segment{18, {{0, BlockRange{28, 60}}}};
  PostingsMeta meta({{0, TermPostingsOffset{6, {{0, segment}}}}});
  const std::string bytes = meta.encode();
  ASSERT_EQ(bytes.size(), 63u);
  EXPECT_EQ(hex(bytes),
            "0100000000000000"  // one term
            "00000000"
            "0600000000000000"
            "0100000000000000"  // id 0, offset 6
            "0000"
            "1200000000000000"
            "0100000000000000"  // segment 0 at 18
            "00"
            "1c00000000000000"
            "3c00000000000000");  // block 0: [28, 60)
  auto decoded = PostingsMeta::decode(std::span<const char>(bytes));
  ASSERT_THAT(decoded, IsOk());
  EXPECT_EQ(*decoded, meta);
}

TEST(PostingsMeta, RefusesBrokenFiles) {
  SegmentOffset segment{18, {{0, BlockRange{28, 60}}, {1, BlockRange{60, 90}}}};
  const std::string good = PostingsMeta({{0, TermPostingsOffset{6, {{0, segment}}}}}).encode();
  std::string huge_count = good;
  huge_count[7] = 0x7f;
  std::string no_segments = good.substr(0, 20);
  no_segments[12] = 0;  // segment count 0 (low byte at offset 12)
  std::string backwards = good;
  backwards[38 + 17] = 0;  // second block key 1 -> 0
  std::string reversed_range = good;
  reversed_range[39] = 0x7f;  // first block start far beyond its end
  for (const std::string& bytes :
       {good.substr(0, good.size() - 1), huge_count, no_segments, backwards, reversed_range}) {
    auto decoded = PostingsMeta::decode(std::span<const char>(bytes));
    ASSERT_FALSE(decoded.has_value()) << hex(bytes);
    EXPECT_TRUE(decoded.error().is<Error::BinaryCodecError>()) << decoded.error().to_string();
    // The in-place reader makes the same checks: a term count the file cannot hold at
    // open, the rest at every lookup.
    MemFileSystem fs;
    fs.set_contents("/m", bytes);
    auto reader = PostingsMetaReader::open(fs.open("/m").value());
    if (!reader) {
      EXPECT_TRUE(reader.error().is<Error::BinaryCodecError>()) << reader.error().to_string();
      continue;
    }
    for (int lookup = 0; lookup < 2; ++lookup) {
      auto found = reader->find(0);
      ASSERT_FALSE(found.has_value()) << hex(bytes);
      EXPECT_TRUE(found.error().is<Error::BinaryCodecError>()) << found.error().to_string();
    }
  }
}

// The reader gives each term's entry as decode does, in place, whether the term ids are
// 0..n-1 (looked up by index) or have gaps (looked up by search).
TEST(PostingsMeta, ReaderFindsEveryEntryInPlace) {
  const SegmentOffset one{18, {{0, BlockRange{28, 60}}}};
  const SegmentOffset two{90, {{3, BlockRange{100, 120}}, {9, BlockRange{120, 150}}}};
  for (const std::vector<std::uint32_t>& ids :
       {std::vector<std::uint32_t>{0, 1, 2}, std::vector<std::uint32_t>{4, 7, 100}}) {
    std::vector<PostingsMeta::Entry> entries;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      TermPostingsOffset term{6 + i, {{0, one}}};
      if (i == 1) term.segments.emplace_back(2, two);
      entries.emplace_back(ids[i], term);
    }
    const PostingsMeta meta(entries);
    MemFileSystem fs;
    fs.set_contents("/m", meta.encode());
    for (auto reader : {PostingsMetaReader::open(fs.open("/m").value()).value(),
                        PostingsMetaReader::from_bytes(meta.encode())}) {
      EXPECT_EQ(reader.size(), 3u);
      for (const auto& [id, expected] : entries) {
        SCOPED_TRACE(id);
        auto found = reader.find(id);
        ASSERT_THAT(found, IsOk());
        ASSERT_TRUE(found->has_value());
        const TermPostings& term = **found;
        EXPECT_EQ(term.offset, expected.offset);
        ASSERT_EQ(term.segment_count, expected.segments.size());
        std::size_t blocks = 0;
        PostingSegmentEntry segment = term.first();
        for (std::size_t s = 0; s < term.segment_count; ++s) {
          if (s > 0) segment = segment.next();
          const auto& [key, offsets] = expected.segments[s];
          EXPECT_EQ(segment.key(), key);
          EXPECT_EQ(segment.offset(), offsets.offset);
          ASSERT_EQ(segment.block_count(), offsets.blocks.size());
          for (std::size_t b = 0; b < offsets.blocks.size(); ++b) {
            EXPECT_EQ(segment.block_key(b), offsets.blocks[b].first);
            EXPECT_EQ(segment.block_range(b), offsets.blocks[b].second);
          }
          blocks += offsets.blocks.size();
        }
        EXPECT_EQ(term.block_count, blocks);
        EXPECT_EQ(term.last().key(), expected.segments.back().first);
      }
      for (std::uint32_t absent : {3u, 5u, 99u, 101u}) {
        auto found = reader.find(absent);
        ASSERT_THAT(found, IsOk());
        EXPECT_FALSE(found->has_value()) << absent;
      }
    }
  }
  // A larger meta (over a MiB) with entries of two sizes.
  std::vector<PostingsMeta::Entry> many;
  for (std::uint32_t id = 0; id < 20000; ++id) {
    many.emplace_back(id, TermPostingsOffset{id, {{0, id % 3 == 0 ? two : one}}});
  }
  MemFileSystem fs;
  fs.set_contents("/big", PostingsMeta(many).encode());
  ASSERT_GT(fs.contents("/big")->size(), 1u << 20);
  const auto big = PostingsMetaReader::open(fs.open("/big").value()).value();
  for (std::uint32_t id = 0; id < 20000; ++id) {
    auto found = big.find(id);
    ASSERT_THAT(found, IsOk());
    ASSERT_TRUE(found->has_value()) << id;
    EXPECT_EQ((*found)->offset, id);
    EXPECT_EQ((*found)->block_count, id % 3 == 0 ? 2u : 1u) << id;
  }

  // Damage in the last entry fails the lookups that reach it, not those before it.
  std::string damaged = *fs.contents("/big");
  damaged[damaged.size() - 9] = 0x7f;  // the last block starts far beyond its end
  fs.set_contents("/damaged", damaged);
  const auto partly = PostingsMetaReader::open(fs.open("/damaged").value()).value();
  EXPECT_THAT(partly.find(5), IsOk());
  for (std::uint32_t id : {19999u, 30000u, 7u}) {
    auto found = partly.find(id);
    if (id == 7) {
      EXPECT_THAT(found, IsOk());
      continue;
    }
    ASSERT_FALSE(found.has_value()) << id;
    EXPECT_TRUE(found.error().is<Error::BinaryCodecError>()) << found.error().to_string();
  }

  // lower_bound_block: the first block at or after `from` whose key is >= the key.
  const PostingsMeta meta({{0, TermPostingsOffset{6, {{0, two}}}}});
  const auto reader = PostingsMetaReader::from_bytes(meta.encode());
  const PostingSegmentEntry segment = reader.find(0).value()->first();
  EXPECT_EQ(segment.lower_bound_block(0, 0), 0u);
  EXPECT_EQ(segment.lower_bound_block(0, 4), 1u);
  EXPECT_EQ(segment.lower_bound_block(1, 3), 1u);
  EXPECT_EQ(segment.lower_bound_block(0, 10), 2u);
}

// Lookups by groups of entries (a segment's checkpoint) find what the walk finds, and fall
// back to the walk when a group does not check.
TEST(PostingsMeta, ReaderByEntryStartsFindsWhatTheWalkFinds) {
  const SegmentOffset one{18, {{0, BlockRange{28, 60}}}};
  const SegmentOffset two{90, {{3, BlockRange{100, 120}}, {9, BlockRange{120, 150}}}};
  std::vector<PostingsMeta::Entry> many;
  for (std::uint32_t id = 0; id < 1000; ++id) {
    many.emplace_back(id, TermPostingsOffset{id, {{0, id % 3 == 0 ? two : one}}});
  }
  const std::string bytes = PostingsMeta(many).encode();
  auto starts = PostingsMetaReader::from_bytes(bytes).entry_starts(32);
  ASSERT_THAT(starts, IsOk());
  ASSERT_TRUE(starts->has_value());
  EXPECT_EQ((*starts)->starts.size(), 1000u / 32 + 2);
  EXPECT_EQ((*starts)->starts.back(), bytes.size());

  MemFileSystem fs;
  fs.set_contents("/m", bytes);
  const auto check_all = [&](const PostingsMetaReader& reader) {
    for (std::uint32_t id : {999u, 0u, 31u, 32u, 33u, 500u, 998u}) {
      auto found = reader.find(id);
      ASSERT_THAT(found, IsOk());
      ASSERT_TRUE(found->has_value()) << id;
      EXPECT_EQ((*found)->offset, id);
      EXPECT_EQ((*found)->block_count, id % 3 == 0 ? 2u : 1u) << id;
    }
    auto absent = reader.find(1000);
    ASSERT_THAT(absent, IsOk());
    EXPECT_FALSE(absent->has_value());
  };
  const auto by_starts = PostingsMetaReader::open(fs.open("/m").value(), *starts).value();
  check_all(by_starts);
  EXPECT_TRUE(by_starts.reads_by_starts());

  // Starts that do not fit the file are not used; starts that are wrong send the lookups to
  // the walk.
  MetaEntryStarts other_size = **starts;
  other_size.meta_size += 1;
  EXPECT_FALSE(PostingsMetaReader::open(fs.open("/m").value(), other_size)->reads_by_starts());
  for (const std::size_t moved : {std::size_t{1}, std::size_t{31}}) {
    SCOPED_TRACE(moved);
    MetaEntryStarts wrong = **starts;
    wrong.starts[moved] += 37;  // into the middle of an entry
    const auto reader = PostingsMetaReader::open(fs.open("/m").value(), wrong).value();
    check_all(reader);
    EXPECT_FALSE(reader.reads_by_starts());
  }

  // Damage inside a group is the error of the lookups that reach it, as with the walk.
  std::string damaged = bytes;
  damaged[damaged.size() - 9] = 0x7f;  // the last block starts far beyond its end
  fs.set_contents("/damaged", damaged);
  const auto partly = PostingsMetaReader::open(fs.open("/damaged").value(), *starts).value();
  EXPECT_THAT(partly.find(5), IsOk());
  auto last = partly.find(999);
  ASSERT_FALSE(last.has_value());
  EXPECT_TRUE(last.error().is<Error::BinaryCodecError>()) << last.error().to_string();

  // Ids other than 0..n-1 have no starts.
  const PostingsMeta gaps(
      {{0, TermPostingsOffset{6, {{0, one}}}}, {4, TermPostingsOffset{7, {{0, one}}}}});
  auto none = PostingsMetaReader::from_bytes(gaps.encode()).entry_starts(32);
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->has_value());
}

// A meta not walked yet gives its starts from a window sliding along the file: the same as
// the walk's, over entries that straddle the window's ends, and the walk's errors.
TEST(PostingsMeta, EntryStartsOfAFileEqualTheWalks) {
  const SegmentOffset one{18, {{0, BlockRange{28, 60}}}};
  std::vector<PostingsMeta::Entry> many;
  for (std::uint32_t id = 0; id < 40000; ++id) {
    TermPostingsOffset term{id, {{0, one}}};
    if (id % 7 == 0) term.segments.emplace_back(5, SegmentOffset{90, {{3, BlockRange{1, 2}}}});
    many.emplace_back(id, std::move(term));
  }
  const std::string bytes = PostingsMeta(many).encode();
  ASSERT_GT(bytes.size(), std::size_t{2} << 20);
  const auto walked = PostingsMetaReader::from_bytes(bytes).entry_starts(32);
  ASSERT_THAT(walked, IsOk());
  MemFileSystem fs;
  const PostingsMeta gaps(
      {{0, TermPostingsOffset{6, {{0, one}}}}, {4, TermPostingsOffset{7, {{0, one}}}}});
  struct Case {
    std::string name;
    std::string bytes;
    bool good;
  } cases[] = {{"whole", bytes, true},
               {"cut short", bytes.substr(0, bytes.size() - 5), false},
               {"gaps", gaps.encode(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs.set_contents("/" + c.name, c.bytes);
    const auto reader = PostingsMetaReader::open(fs.open("/" + c.name).value());
    ASSERT_THAT(reader, IsOk());
    const auto streamed = reader->entry_starts(32);
    if (!c.good) {
      EXPECT_TRUE(!streamed.has_value() && streamed.error().is<Error::BinaryCodecError>());
      continue;
    }
    ASSERT_THAT(streamed, IsOk());
    EXPECT_EQ(*streamed, *PostingsMetaReader::from_bytes(c.bytes).entry_starts(32));
  }

  // A merge's cursor finds what the reader finds, ids ascending with gaps, an id it passed
  // (from the front again), ids that are not there; a cut entry is the walk's error.
  const auto reader = PostingsMetaReader::from_bytes(bytes);
  auto cursor = PostingsMetaCursor::open(fs.open("/whole").value());
  ASSERT_THAT(cursor, IsOk());
  for (std::uint32_t id : {0u, 1u, 2u, 700u, 31000u, 39999u, 5u, 6u, 40000u, 3u}) {
    SCOPED_TRACE(id);
    auto found = cursor->find(id);
    ASSERT_THAT(found, IsOk());
    auto expected = reader.find(id);
    ASSERT_EQ(found->has_value(), expected->has_value());
    if (!found->has_value()) continue;
    EXPECT_EQ((*found)->offset, (*expected)->offset);
    EXPECT_EQ((*found)->segment_count, (*expected)->segment_count);
    EXPECT_EQ((*found)->block_count, (*expected)->block_count);
  }
  auto cut = PostingsMetaCursor::open(fs.open("/cut short").value());
  ASSERT_THAT(cut, IsOk());
  EXPECT_THAT(cut->find(100), IsOk());
  auto last = cut->find(39999);
  EXPECT_TRUE(!last.has_value() && last.error().is<Error::BinaryCodecError>());
  auto gapped = PostingsMetaCursor::open(fs.open("/gaps").value());
  ASSERT_THAT(gapped, IsOk());
  EXPECT_FALSE(gapped->find(2).value().has_value());
  EXPECT_EQ(gapped->find(4).value()->offset, 7u);
}

TEST(SegmentFiles, CheckpointReadsBackAndRefusesDamage) {
  const MetaEntryStarts starts{32, 500, 40, {8, 300, 500}};
  const std::string bytes = encode_segment_checkpoint(starts);
  EXPECT_EQ(decode_segment_checkpoint(bytes), starts);
  // Any changed byte or a cut is refused.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string flipped = bytes;
    flipped[i] ^= 0x10;
    EXPECT_FALSE(decode_segment_checkpoint(flipped).has_value()) << i;
  }
  EXPECT_FALSE(decode_segment_checkpoint(bytes.substr(0, bytes.size() - 1)).has_value());
  EXPECT_FALSE(decode_segment_checkpoint("").has_value());
  // Well sealed but not a possible list of starts.
  const MetaEntryStarts bad[] = {
      {32, 500, 40, {9, 300, 500}},  // the first entry follows the term count
      {32, 500, 40, {8, 300, 200}},  // starts ascend
      {32, 500, 40, {8, 300, 501}},  // within the file
      {32, 500, 40, {8, 500}},       // one per 32 terms and the end
      {0, 500, 40, {8, 300, 500}},   // a stride
  };
  for (const MetaEntryStarts& meta : bad) {
    EXPECT_FALSE(decode_segment_checkpoint(encode_segment_checkpoint(meta)).has_value())
        << meta.starts.size() << " " << meta.starts.front();
  }
}

TEST(SegmentFiles, StatisticsAndMetaJson) {
  // Ids ordered by their text, as the record has always written them.
  InvertedIndexStatistics stats{6, 4, {{3, 2}, {9, 4}, {10, 0}, {4294967294u, 7}}};
  const std::string text = statistics_json(stats);
  EXPECT_EQ(text, R"({"total_terms_count":6,"total_doc_count":4,"document_length":)"
                  R"({"10":0,"3":2,"4294967294":7,"9":4}})");
  EXPECT_THAT(parse_statistics(text), vimo::testing::IsOkAndHolds(stats));
  // Prefixes first, then by digit, over every length of id.
  const InvertedIndexStatistics more{1, 8, {{0, 1}, {1, 1}, {2, 1}, {19, 1}, {100, 1},
                                            {999999999, 1}, {1000000000, 1}, {4294967295u, 1}}};
  EXPECT_EQ(statistics_json(more),
            R"({"total_terms_count":1,"total_doc_count":8,"document_length":{"0":1,"1":1,)"
            R"("100":1,"1000000000":1,"19":1,"2":1,"4294967295":1,"999999999":1}})");
  EXPECT_FALSE(
      parse_statistics(R"({"total_terms_count":1,"total_doc_count":1,"document_length":{"x":1}})")
          .has_value());

  // Streamed in pieces: ascending ids (merged by their number of digits) give the text the
  // sort of any other order gives; a failing piece stops the text with its error.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lengths;
  for (std::uint32_t doc = 0; doc < 30000; doc += 1 + doc % 3) lengths.emplace_back(doc, doc % 9);
  lengths.emplace_back(4000000000u, 2);
  const std::string whole = statistics_json(5, static_cast<std::uint32_t>(lengths.size()), lengths);
  std::string joined;
  std::size_t pieces = 0;
  EXPECT_THAT(statistics_json_pieces(5, static_cast<std::uint32_t>(lengths.size()), lengths,
                                     [&](std::string_view piece) -> Result<void> {
                                       joined.append(piece);
                                       ++pieces;
                                       return {};
                                     }),
              vimo::testing::IsOk());
  EXPECT_EQ(joined, whole);
  EXPECT_GT(pieces, 2u);
  std::reverse(lengths.begin(), lengths.end());
  EXPECT_EQ(statistics_json(5, static_cast<std::uint32_t>(lengths.size()), lengths), whole);
  pieces = 0;
  const auto failed = statistics_json_pieces(
      5, 1, lengths, [&](std::string_view) -> Result<void> {
        if (++pieces == 2) return std::unexpected(Error::data_corrupted("full"));
        return {};
      });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<Error::DataCorrupted>());
  EXPECT_EQ(pieces, 2u);

  EXPECT_EQ(inverted_meta_json({0, 1, 2}), R"({"segments":[0,1,2]})");
  EXPECT_EQ(inverted_meta_json({}), R"({"segments":[]})");
  EXPECT_THAT(parse_inverted_meta(R"({"other":1,"segments":[0,5]})"),
              vimo::testing::IsOkAndHolds(ElementsAre(0u, 5u)));
  for (const char* bad : {"{}", R"({"segments":[0],"segments":[1]})", "{\"segments\":[0]"}) {
    auto parsed = parse_inverted_meta(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_TRUE(parsed.error().is<Error::JsonError>());
  }
}

}  // namespace
}  // namespace vimo::engine
