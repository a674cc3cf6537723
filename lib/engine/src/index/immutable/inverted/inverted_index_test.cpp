#include "lib/engine/src/index/immutable/inverted/inverted_index.h"

#include <bit>
#include <future>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/engine/src/index/immutable/inverted/test_fixture.h"
#include "lib/engine/src/kvstore/fault_file_system.h"
#include "lib/engine/src/kvstore/views_file_system.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_dir.h"

namespace vimo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::vimo::engine::testing::doc_ids;
using ::vimo::engine::testing::term_query;
using ::vimo::engine::testing::TextField;
using ::vimo::testing::IsOk;
using ::vimo::testing::IsOkAndHolds;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Expects segment `got_segment` of `got`'s field to hold, file by file, the bytes of segment
// 0 of `want`'s (a load merged against the same documents written at once).
void expect_same_segment_files(MemFileSystem& got, std::uint64_t got_segment, MemFileSystem& want) {
  for (const char* kind : {"term_dictionary", "statistics", "posting", "meta"}) {
    EXPECT_EQ(got.contents("/idx/0/" + std::to_string(got_segment) + "." + kind),
              want.contents(std::string("/idx/0/0.") + kind))
        << kind;
  }
}

TEST(InvertedIndex, FlushWritesASegmentAndListsIt) {
  MemFileSystem fs;
  TextField field(fs);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  EXPECT_EQ(fs.contents("/idx/0/meta.json"), R"({"segments":[]})");
  EXPECT_EQ((*index)->field_store().segment_number(), 0u);
  EXPECT_EQ((*index)->segment_counter(), 1u);

  ASSERT_THAT(field.write(**index, 9, "a c c d"), IsOk());
  ASSERT_THAT(field.write(**index, 3, "b a"), IsOk());
  ASSERT_THAT(field.write(**index, 5, ""), IsOk());  // counts as a document of length 0
  // Nothing is searchable before the flush.
  EXPECT_THAT(field.search(**index, term_query("a")), IsOkAndHolds(::testing::IsEmpty()));
  ASSERT_THAT((*index)->flush(), IsOk());

  EXPECT_EQ(fs.contents("/idx/0/meta.json"), R"({"segments":[0]})");
  EXPECT_EQ(fs.contents("/idx/0/0.statistics"),
            R"({"total_terms_count":6,"total_doc_count":3,"document_length":{"3":2,"5":0,"9":4}})");
  for (const char* file : {"0.term_dictionary", "0.posting", "0.meta"}) {
    EXPECT_TRUE(fs.contents(std::string("/idx/0/") + file).has_value()) << file;
  }
  // Terms are numbered in byte order: a = 0, b = 1, c = 2, d = 3.
  const auto& segment = (*index)->segments().front();
  EXPECT_THAT(segment->dictionary().get("c"), IsOkAndHolds(std::optional<std::uint64_t>(2)));

  auto a = field.search(**index, term_query("a"));
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(doc_ids(*a), ElementsAre(3, 9));
  // BM25 from this segment's statistics (N = 3, T = 6, df = 2), pinned to the bit.
  EXPECT_EQ(bits((*a)[0].score), bits(bm25_score(bm25_weight(3, 2), 1, 2, 2.0f)));
  EXPECT_EQ(bits((*a)[0].score), 0x3ef0a451u);

  // A flush without documents changes nothing.
  const auto writes_before = fs.contents("/idx/0/meta.json");
  ASSERT_THAT((*index)->flush(), IsOk());
  EXPECT_EQ((*index)->segments().size(), 1u);
  EXPECT_EQ((*index)->segment_counter(), 2u);

  ASSERT_THAT(field.write(**index, 1, "a"), IsOk());
  ASSERT_THAT((*index)->flush(), IsOk());
  EXPECT_EQ(fs.contents("/idx/0/meta.json"), R"({"segments":[0,1]})");
  EXPECT_EQ((*index)->field_store().segment_number(), 2u);
  EXPECT_EQ((*index)->segment_counter(), 3u);
  EXPECT_THAT(field.search_ids(**index, term_query("a")), IsOkAndHolds(ElementsAre(1, 3, 9)));

  // Reopened, the index finds both segments and continues after them.
  auto reopened = field.open();
  ASSERT_THAT(reopened, IsOk());
  EXPECT_THAT((*reopened)->segment_numbers(), ElementsAre(0, 1));
  EXPECT_EQ((*reopened)->field_store().segment_number(), 2u);
  EXPECT_THAT(field.search_ids(**reopened, term_query("a")), IsOkAndHolds(ElementsAre(1, 3, 9)));
}

TEST(InvertedIndex, OpensTheSegmentsMetaJsonLists) {
  MemFileSystem fs;
  TextField field(fs);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  for (std::uint32_t doc : {1u, 2u, 3u}) {
    ASSERT_THAT(field.write(**index, doc, "w" + std::to_string(doc)), IsOk());
    ASSERT_THAT((*index)->flush(), IsOk());
  }
  for (const char* ext : {".term_dictionary", ".posting", ".meta", ".statistics"}) {
    fs.set_contents(std::string("/idx/0/5") + ext, *fs.contents(std::string("/idx/0/2") + ext));
  }
  fs.set_contents("/idx/0/meta.json", R"({"segments":[0,1,5]})");
  auto reopened = field.open();
  ASSERT_THAT(reopened, IsOk());
  EXPECT_EQ((*reopened)->field_store().segment_number(), 6u);
  EXPECT_EQ((*reopened)->segment_counter(), 7u);
  EXPECT_THAT(field.search_ids(**reopened, term_query("w3")), IsOkAndHolds(ElementsAre(3)));

  fs.set_contents("/idx/0/meta.json", R"({"segments":[0,0]})");
  EXPECT_FALSE(field.open().has_value());
  fs.set_contents("/idx/0/meta.json", R"({"segments":[0,7]})");
  auto missing = field.open();
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<Error::IOError>());
}

TEST(InvertedIndex, PostingsSpanBlocksAndPostingSegments) {
  MemFileSystem fs;
  TextField field(fs);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  for (std::uint32_t doc : {70000u, 10u, 300u}) ASSERT_THAT(field.write(**index, doc, "t"), IsOk());
  ASSERT_THAT((*index)->flush(), IsOk());
  const auto& segment = (*index)->segments().front();
  auto postings = segment->postings_meta().find(0);
  ASSERT_THAT(postings, IsOk());
  ASSERT_TRUE(postings->has_value());
  ASSERT_EQ((*postings)->segment_count, 2u);
  EXPECT_EQ((*postings)->block_count, 3u);
  EXPECT_EQ((*postings)->first().block_count(), 2u);
  EXPECT_EQ((*postings)->last().key(), 1);
  EXPECT_EQ((*postings)->last().block_key(0), 17);

  auto it = segment_postings(segment, 0);
  ASSERT_THAT(it, IsOk());
  ASSERT_TRUE(it->has_value());
  std::vector<ScoredDoc> out;
  EXPECT_THAT((*it)->next_batch(300, 70000, out), IsOkAndHolds(std::optional<DocId>(70000)));
  EXPECT_THAT(doc_ids(out), ElementsAre(300));
  EXPECT_THAT((*it)->next_batch(70000, 4294967295u, out), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(doc_ids(out), ElementsAre(70000));
  auto absent = segment_postings(segment, 99);
  ASSERT_THAT(absent, IsOk());
  EXPECT_FALSE(absent->has_value());

  // The posting file is read once: later searches do not go back to the file.
  ASSERT_THAT(field.search(**index, term_query("t")), IsOk());
  fs.set_contents("/idx/0/0.posting", "");
  EXPECT_THAT(field.search_ids(**index, term_query("t")),
              IsOkAndHolds(ElementsAre(10, 300, 70000)));
}

// Until the warm-up has touched the posting file, a search reads its terms' blocks into
// memory: with the background thread held by another pass, searches over a posting file
// whose mapping holds the wrong bytes find what they find over the true one, for a small
// term (read whole) and a term larger than one read (read a part at a time).
TEST(InvertedIndex, BlocksTheWarmUpHasNotReachedAreReadIntoMemory) {
  MemFileSystem mem;
  {
    TextField field(mem);
    auto index = field.open();
    ASSERT_THAT(index, IsOk());
    for (std::uint32_t doc = 0; doc < 40000; ++doc)
      ASSERT_THAT(field.write(**index, doc, "common rare" + std::to_string(doc % 97)), IsOk());
    ASSERT_THAT((*index)->flush(), IsOk());
  }
  TextField truth(mem);
  auto true_index = truth.open();
  ASSERT_THAT(true_index, IsOk());
  testing::ViewsFileSystem views(mem);
  views.false_views = {"/idx/0/0.posting"};
  TextField field(views);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  const auto& segment = (*index)->segments().front();

  std::promise<void> release;
  WarmUpPass holder([held = release.get_future().share()](const std::atomic<bool>&) { held.wait(); });
  struct Release {
    std::promise<void>& release;
    ~Release() { release.set_value(); }  // before the holder is stopped
  } release_at_end{release};
  segment->warm_up();  // queued behind the holder: touches nothing yet
  auto common = segment_postings(segment, 0);  // "common", the first term
  ASSERT_THAT(common, IsOk());
  ASSERT_TRUE(common->has_value());
  EXPECT_GT((*common)->cost(), InvertedSegment::kMaxCopiedBytes);
  for (const char* term : {"common", "rare5", "rare96"}) {
    SCOPED_TRACE(term);
    const auto expected = truth.search(**true_index, term_query(term));
    ASSERT_THAT(expected, IsOk());
    EXPECT_THAT(field.search(**index, term_query(term)), IsOkAndHolds(*expected));
  }
}

// Searches never read a segment's statistics, so opening leaves them on disk: they are read
// when asked for, and damage there is reported then, not at opening.
TEST(InvertedIndex, StatisticsAreReadWhenAskedFor) {
  MemFileSystem fs;
  TextField field(fs);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  ASSERT_THAT(field.write(**index, 9, "quick brown fox"), IsOk());
  ASSERT_THAT((*index)->flush(), IsOk());
  auto reopened = field.open();
  ASSERT_THAT(reopened, IsOk());
  auto statistics = (*reopened)->segments().front()->statistics();
  ASSERT_THAT(statistics, IsOk());
  EXPECT_EQ(statistics->total_terms_count, 3u);
  EXPECT_EQ(statistics->document_length.at(9), 3u);

  fs.set_contents("/idx/0/0.statistics", "{");
  auto damaged = field.open();
  ASSERT_THAT(damaged, IsOk());
  EXPECT_THAT(field.search_ids(**damaged, term_query("fox")), IsOkAndHolds(ElementsAre(9)));
  auto unreadable = (*damaged)->segments().front()->statistics();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().is<Error::JsonError>());
}

// Opening reads only the postings meta's term count: a meta too short for it fails the
// open, other damage fails the searches that reach it (every one of them). What a search
// has read of a good meta is not read again.
TEST(InvertedIndex, PostingsMetaIsReadByTheFirstSearch) {
  MemFileSystem fs;
  TextField field(fs);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  ASSERT_THAT(field.write(**index, 9, "quick brown fox"), IsOk());
  ASSERT_THAT((*index)->flush(), IsOk());
  const std::string good = *fs.contents("/idx/0/0.meta");

  std::string unordered = good;
  unordered[8 + 55] = 9;  // the second term's id (after the first's 55 bytes): 0, 9, 2
  fs.set_contents("/idx/0/0.meta", unordered);
  auto damaged = field.open();
  ASSERT_THAT(damaged, IsOk());
  for (int search = 0; search < 2; ++search) {
    auto hits = field.search_ids(**damaged, term_query("fox"));
    ASSERT_FALSE(hits.has_value());
    EXPECT_TRUE(hits.error().is<Error::BinaryCodecError>()) << hits.error().to_string();
  }

  fs.set_contents("/idx/0/0.meta", good.substr(0, 8 + 3 * 20 - 1));
  auto cut = field.open();
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().is<Error::BinaryCodecError>()) << cut.error().to_string();

  fs.set_contents("/idx/0/0.meta", good);
  auto reopened = field.open();
  ASSERT_THAT(reopened, IsOk());
  EXPECT_THAT(field.search_ids(**reopened, term_query("fox")), IsOkAndHolds(ElementsAre(9)));
  fs.set_contents("/idx/0/0.meta", "");
  EXPECT_THAT(field.search_ids(**reopened, term_query("quick")), IsOkAndHolds(ElementsAre(9)));
}

TEST(InvertedIndex, ABlockThatDoesNotLoadFailsTheSearch) {
  MemFileSystem fs;
  TextField field(fs);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  for (std::uint32_t doc : {1u, 300u, 600u}) ASSERT_THAT(field.write(**index, doc, "t"), IsOk());
  ASSERT_THAT((*index)->flush(), IsOk());
  // Cut the posting file inside the last block: the first blocks still load, so the failure
  // comes while the iterator advances.
  std::string posting = *fs.contents("/idx/0/0.posting");
  fs.set_contents("/idx/0/0.posting", posting.substr(0, posting.size() - 3));
  auto reopened = field.open();
  ASSERT_THAT(reopened, IsOk());
  auto hits = field.search(**reopened, term_query("t"));
  ASSERT_FALSE(hits.has_value());
  EXPECT_TRUE(hits.error().is<Error::Object>());
  EXPECT_THAT(hits.error().to_string(), HasSubstr("failed to fill whole buffer"));

  // A garbled block fails the same way, with the decoder's error.
  posting[posting.size() - 16] = 7;  // a term frequency far beyond the bytes
  fs.set_contents("/idx/0/0.posting", posting);
  auto again = field.open();
  ASSERT_THAT(again, IsOk());
  EXPECT_FALSE(field.search(**again, term_query("t")).has_value());
}

// A wide prefix reads the segment's flat postings, built from every term's meta entry and
// blocks: damage in one term's postings or in its meta entry still fails only the searches
// that reach that term.
TEST(InvertedIndex, ADamagedTermFailsOnlyTheSearchesThatReachIt) {
  MemFileSystem fs;
  TextField field(fs);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  std::string text;
  for (int i = 10; i < 30; ++i) text += "a" + std::to_string(i) + " ";
  for (std::uint32_t doc : {1u, 300u, 600u}) {
    ASSERT_THAT(field.write(**index, doc, text + "zz"), IsOk());
  }
  ASSERT_THAT((*index)->flush(), IsOk());
  const std::string posting = *fs.contents("/idx/0/0.posting");
  const std::string meta = *fs.contents("/idx/0/0.meta");
  // Every term has three blocks in one posting segment: a meta entry of 20 + 18 + 3 * 17
  // bytes. The last term, zz (id 20), is damaged.
  std::string no_segments = meta;
  no_segments.replace(8 + 20 * 89 + 12, 8, 8, '\0');
  struct Damage {
    const char* what;
    std::string posting, meta;
    bool (*is_its_error)(const Error&);
  };
  const Damage damages[] = {
      // The last term's last block ends the posting file.
      {"a cut last block", posting.substr(0, posting.size() - 3), meta,
       [](const Error& e) { return e.is<Error::Object>(); }},
      {"a term without posting segments", posting, no_segments,
       [](const Error& e) { return e.is<Error::BinaryCodecError>(); }},
  };
  const auto prefix = [](const char* p) {
    return Query(PrefixQuery{"title", Term::string(p), {}, false});
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    fs.set_contents("/idx/0/0.posting", damage.posting);
    fs.set_contents("/idx/0/0.meta", damage.meta);
    auto reopened = field.open();
    ASSERT_THAT(reopened, IsOk());
    EXPECT_THAT(field.search_ids(**reopened, prefix("a")),
                IsOkAndHolds(ElementsAre(1, 300, 600)));
    for (const char* damaged : {"z", ""}) {
      auto hits = field.search(**reopened, prefix(damaged));
      ASSERT_FALSE(hits.has_value()) << damaged;
      EXPECT_TRUE(damage.is_its_error(hits.error())) << hits.error().to_string();
    }
    EXPECT_THAT(field.search_ids(**reopened, prefix("a2")), IsOkAndHolds(ElementsAre(1, 300, 600)));
  }
}

TEST(InvertedIndex, AFailedFlushKeepsTheDocumentsAndCanBeRetried) {
  MemFileSystem counting_mem;
  FaultFileSystem counting(counting_mem);
  {
    TextField field(counting);
    auto index = field.open();
    ASSERT_THAT(index, IsOk());
    ASSERT_THAT(field.write(**index, 1, "x y"), IsOk());
    const auto before = counting.writes();
    const auto syncs_before = counting.syncs();
    ASSERT_THAT((*index)->flush(), IsOk());
    ASSERT_GT(counting.writes() - before, 4u);
    ASSERT_GT(counting.syncs() - syncs_before, 3u);
  }
  for (int fail_sync = 0; fail_sync < 2; ++fail_sync) {
    for (std::uint64_t nth = 1; nth <= 8; ++nth) {
      SCOPED_TRACE(::testing::Message() << (fail_sync ? "sync " : "write ") << nth);
      MemFileSystem mem;
      FaultFileSystem fs(mem);
      TextField field(fs);
      auto index = field.open();
      ASSERT_THAT(index, IsOk());
      ASSERT_THAT(field.write(**index, 1, "x y"), IsOk());
      ASSERT_THAT(field.write(**index, 2, "y"), IsOk());
      if (fail_sync) {
        fs.fail_sync(nth);
      } else {
        fs.fail_write(nth, 3);
      }
      auto flushed = (*index)->flush();
      fs.heal();
      if (flushed) continue;  // the planned fault lay beyond this flush
      EXPECT_EQ(mem.contents("/idx/0/meta.json"), R"({"segments":[]})");
      EXPECT_TRUE((*index)->segments().empty());
      EXPECT_FALSE((*index)->field_store().empty());

      // A power cut now leaves an index that opens and holds nothing.
      mem.drop_unsynced_data();
      auto after_crash = field.open();
      ASSERT_THAT(after_crash, IsOk());
      EXPECT_TRUE((*after_crash)->segments().empty());

      // The documents are still buffered: the retry writes segment 0 over the leftovers.
      ASSERT_THAT((*index)->flush(), IsOk());
      EXPECT_EQ(mem.contents("/idx/0/meta.json"), R"({"segments":[0]})");
      EXPECT_THAT(field.search_ids(**index, term_query("y")), IsOkAndHolds(ElementsAre(1, 2)));
      mem.drop_unsynced_data();
      auto durable = field.open();
      ASSERT_THAT(durable, IsOk());
      EXPECT_THAT(field.search_ids(**durable, term_query("y")), IsOkAndHolds(ElementsAre(1, 2)));
    }
  }
}

TEST(InvertedIndex, ValuesOfOneDocumentContinueItsPositions) {
  MemFileSystem fs;
  TextField field(fs);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  ASSERT_THAT(field.write(**index, 4, "quick brown"), IsOk());
  ASSERT_THAT(field.write(**index, 4, "fox brown"), IsOk());
  ASSERT_THAT((*index)->flush(), IsOk());
  EXPECT_EQ((*index)->segments().front()->statistics()->document_length.at(4), 4u);

  const auto& segment = (*index)->segments().front();
  auto brown = segment->dictionary().get("brown");
  ASSERT_THAT(brown, IsOk());
  auto postings = segment->postings_meta().find(static_cast<std::uint32_t>(**brown));
  ASSERT_THAT(postings, IsOk());
  ASSERT_TRUE(postings->has_value());
  auto block = segment->block(0, (*postings)->first().block_range(0));
  ASSERT_THAT(block, IsOk());
  const TermDetail* d = (*block)->term_detail(4);
  ASSERT_NE(d, nullptr);
  EXPECT_THAT(d->positions, ElementsAre(1, 1 + 1 + kValuePositionGap + 1));
  EXPECT_THAT(d->start_offsets, ElementsAre(6, 12 + 4));
  EXPECT_EQ((*block)->term_frequency(4), 2u);

  PhraseQuery across;
  across.field = "title";
  across.query = "brown fox";
  EXPECT_THAT(field.search(**index, across), IsOkAndHolds(::testing::IsEmpty()));
  PhraseQuery within = across;
  within.query = "fox brown";
  EXPECT_THAT(field.search_ids(**index, within), IsOkAndHolds(ElementsAre(4)));
}

// The segment writer encodes blocks straight from the buffered tokens; every block it writes
// is what PostingBlock encodes for the same documents: documents ascending (also when written
// out of order or in interleaved values), a bitset from 32 documents on, occurrence lists
// ascending, and nothing of a discarded document (not even its terms).
TEST(InvertedIndex, SegmentBlocksAreWhatTheBlockEncoderWrites) {
  MemFileSystem fs;
  TextField field(fs);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  std::string many;  // more terms than the term table's first size holds
  for (int i = 0; i < 1500; ++i) many += "t" + std::to_string(i) + " ";
  ASSERT_THAT(field.write(**index, 1000, many + "x"), IsOk());
  for (std::uint32_t doc = 40; doc-- > 0;) ASSERT_THAT(field.write(**index, doc, "x y x"), IsOk());
  ASSERT_THAT(field.write(**index, 70004, "y x"), IsOk());
  ASSERT_THAT(field.write(**index, 70002, "x"), IsOk());
  ASSERT_THAT(field.write(**index, 70004, "x"), IsOk());   // continues 70004 after 70002
  ASSERT_THAT(field.write(**index, 7, "gone x"), IsOk());  // 7 wrote "x y x" before
  (*index)->discard(7);
  ASSERT_THAT((*index)->flush(), IsOk());

  const auto& segment = (*index)->segments().front();
  EXPECT_THAT(segment->dictionary().get("gone"), IsOkAndHolds(std::nullopt));
  const std::string posting = *fs.contents("/idx/0/0.posting");
  auto meta = PostingsMeta::decode(std::span<const char>(*fs.contents("/idx/0/0.meta")));
  ASSERT_THAT(meta, IsOk());
  auto terms = segment->dictionary().collect_strings();
  ASSERT_THAT(terms, IsOk());
  EXPECT_EQ(terms->size(), 1502u);
  std::size_t blocks = 0;
  for (const auto& [term, id] : *terms) {
    const TermPostingsOffset* postings = meta->find(static_cast<std::uint32_t>(id));
    ASSERT_NE(postings, nullptr) << term;
    for (const auto& [key, posting_segment] : postings->segments) {
      for (const auto& [block_key, range] : posting_segment.blocks) {
        const std::string bytes = posting.substr(range.start, range.end - range.start);
        auto block = decode_posting_block(std::span<const char>(bytes));
        ASSERT_THAT(block, IsOk()) << term;
        EXPECT_EQ(block->encode(), bytes) << term;
        ++blocks;
      }
    }
  }
  EXPECT_EQ(blocks, 1500u + 3 + 2);  // t*; x: 0-39, 1000, 700xx; y: 0-39, 70004

  auto x = segment->dictionary().get("x");
  ASSERT_THAT(x, IsOk());
  const auto* postings = meta->find(static_cast<std::uint32_t>(**x));
  auto first = segment->block(0, postings->segments[0].second.blocks[0].second);
  ASSERT_THAT(first, IsOk());
  EXPECT_TRUE((*first)->doc_set().is_bitset());
  EXPECT_EQ((*first)->doc_count(), 39u);  // 0-39 but the discarded 7
  EXPECT_THAT((*first)->term_detail(0)->positions, ElementsAre(0, 2));
  auto last = segment->block(70002 >> 8 & 0xFF, postings->segments[1].second.blocks[0].second);
  ASSERT_THAT(last, IsOk());
  EXPECT_THAT((*last)->doc_set().offsets(), ElementsAre(0x72, 0x74));  // 70002, 70004
  const TermDetail* interleaved = (*last)->term_detail(0x74);
  ASSERT_NE(interleaved, nullptr);
  EXPECT_THAT(interleaved->positions, ElementsAre(1, 2 + kValuePositionGap));
  EXPECT_THAT(interleaved->start_offsets, ElementsAre(2, 4));
  EXPECT_EQ(segment->statistics()->document_length.size(), 42u);
}

TEST(InvertedIndex, WorksOnTheRealFileSystemWithAMappedDictionary) {
  vimo::testing::TempDir dir;
  TextField field(FileSystem::real());
  {
    auto index = InvertedIndex::open(FileSystem::real(), dir.path(), 3);
    ASSERT_THAT(index, IsOk());
    ASSERT_THAT(field.write(**index, 2, "alpha beta"), IsOk());
    ASSERT_THAT((*index)->flush(), IsOk());
  }
  auto reopened = InvertedIndex::open(FileSystem::real(), dir.path(), 3);
  ASSERT_THAT(reopened, IsOk());
  EXPECT_THAT(field.search_ids(**reopened, term_query("beta")), IsOkAndHolds(ElementsAre(2)));
  EXPECT_FALSE(std::filesystem::exists(dir / "3" / "meta.json.tmp"));
}

// A flush leaves a checkpoint beside each segment; a reopening that finds it good reads the
// meta by groups. One that is damaged, foreign or missing is passed over (the segment opens
// as without it) and written again by the next flush.
TEST(InvertedIndex, SegmentCheckpointsAreUsedWhenTheyCheck) {
  vimo::testing::TempDir dir;
  TextField field(FileSystem::real());
  const auto open = [&] { return InvertedIndex::open(FileSystem::real(), dir.path(), 3); };
  {
    auto index = open();
    ASSERT_THAT(index, IsOk());
    std::string text;
    for (int i = 0; i < 100; ++i) text += "w" + std::to_string(i) + " ";
    ASSERT_THAT(field.write(**index, 2, text), IsOk());
    ASSERT_THAT((*index)->flush(), IsOk());
    ASSERT_THAT(field.write(**index, 5, "w7 other"), IsOk());
    ASSERT_THAT((*index)->flush(), IsOk());
  }
  const auto file = [&](const char* name) { return dir / "3" / name; };
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto write = [](const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  const std::string good = read(file("0.checkpoint"));
  ASSERT_FALSE(good.empty());
  ASSERT_TRUE(std::filesystem::exists(file("1.checkpoint")));
  const auto expect_searches = [&](InvertedIndex& index) {
    EXPECT_THAT(field.search_ids(index, term_query("w7")), IsOkAndHolds(ElementsAre(2, 5)));
    EXPECT_THAT(field.search_ids(index, term_query("w99")), IsOkAndHolds(ElementsAre(2)));
    EXPECT_THAT(field.search_ids(index, term_query("w100")), IsOkAndHolds(ElementsAre()));
  };
  {
    auto index = open();
    ASSERT_THAT(index, IsOk());
    expect_searches(**index);
    EXPECT_TRUE((*index)->segments()[0]->checkpoint_good());
  }

  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 1;
  struct Case {
    const char* what;
    std::optional<std::string> checkpoint;
  };
  for (const Case& c :
       {Case{"damaged", flipped}, Case{"cut", good.substr(0, 20)},
        Case{"another segment's", read(file("1.checkpoint"))}, Case{"missing", std::nullopt}}) {
    SCOPED_TRACE(c.what);
    if (c.checkpoint) {
      write(file("0.checkpoint"), *c.checkpoint);
    } else {
      std::filesystem::remove(file("0.checkpoint"));
    }
    auto index = open();
    ASSERT_THAT(index, IsOk());
    expect_searches(**index);
    EXPECT_FALSE((*index)->segments()[0]->checkpoint_good());
    ASSERT_THAT((*index)->flush(), IsOk());  // nothing buffered: writes the checkpoint alone
    EXPECT_EQ(read(file("0.checkpoint")), good);
  }
}

TEST(InvertedIndex, AnUnknownAnalyzerLeavesTheStoreUnchanged) {
  MemFileSystem fs;
  TextField field(fs, "nonexistent");
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  auto written = field.write(**index, 1, "x");
  ASSERT_FALSE(written.has_value());
  const auto* unknown = written.error().get_if<Error::UnknownAnalyzer>();
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->field, "title");
  EXPECT_EQ(unknown->analyzer_name, "nonexistent");
  EXPECT_TRUE((*index)->field_store().empty());
}


// Segments of like size are merged as they pile up: the merged segment answers every kind
// of query exactly as one segment written at once would (scores to the bit, positions for
// phrases), across posting segments and blocks and with documents interleaved between the
// inputs; a snapshot taken before the merge keeps reading its segments, whose files are
// emptied only once nothing holds them; the merge survives a reopen.
TEST(InvertedIndex, MergedSegmentsAnswerAsOneWrittenAtOnce) {
  MemFileSystem merged_fs, single_fs;
  TextField merged_field(merged_fs), single_field(single_fs);
  auto merged = merged_field.open();
  auto single = single_field.open();
  ASSERT_THAT(merged, IsOk());
  ASSERT_THAT(single, IsOk());
  const char* const texts[] = {"a b c", "b a", "c c a b", "d", "a x b", "b b b a c"};
  std::optional<InvertedIndexSnapshot> before_merge;
  std::uint64_t generation = 0;
  for (std::uint32_t part = 0; part < kMergeFactor; ++part) {
    // Ids of every part spread over several blocks and posting segments, interleaved.
    for (std::uint32_t i = 0; i < 40; ++i) {
      const std::uint32_t doc = part + kMergeFactor * (i * 97 + (i % 3) * 40000);
      const std::string text = texts[(doc + i) % 6];
      ASSERT_THAT(merged_field.write(**merged, doc, text), IsOk());
      ASSERT_THAT(single_field.write(**single, doc, text), IsOk());
    }
    if (part + 1 == kMergeFactor) {
      before_merge = (*merged)->snapshot();
      // The merge reads statistics in any JSON form, not only the writer's own.
      std::string spaced = merged_fs.contents("/idx/0/0.statistics").value();
      for (std::size_t at = 0; (at = spaced.find("\":", at)) != std::string::npos; at += 3)
        spaced.insert(at + 2, " ");
      ASSERT_THAT(merged_fs.write_file_atomically("/idx/0/0.statistics", spaced), IsOk());
    }
    ASSERT_THAT((*merged)->flush(), IsOk());
    EXPECT_GT((*merged)->published_generation(), generation);
    generation = (*merged)->published_generation();
  }
  ASSERT_THAT((*single)->flush(), IsOk());
  ASSERT_EQ((*merged)->segments().size(), 1u);
  EXPECT_EQ(merged_fs.contents("/idx/0/meta.json"), R"({"segments":[4]})");
  EXPECT_EQ(generation, 5u);

  PhraseQuery phrase;
  phrase.field = "title";
  phrase.query = "a b";
  const std::vector<Query> queries = {term_query("a"), term_query("c"), term_query("d"),
                                      Query(phrase),
                                      Query(PrefixQuery{"title", Term::string("b"), {}, false})};
  const auto same_hits = [&](const InvertedIndex& index, TextField& field) {
    for (const Query& query : queries) {
      auto got = field.search(index, query);
      auto want = single_field.search(**single, query);
      ASSERT_THAT(got, IsOk());
      ASSERT_THAT(want, IsOk());
      ASSERT_FALSE(want->empty());
      ASSERT_EQ(doc_ids(*got), doc_ids(*want));
      for (std::size_t i = 0; i < got->size(); ++i)
        EXPECT_EQ(bits((*got)[i].score), bits((*want)[i].score)) << i;
    }
  };
  same_hits(**merged, merged_field);
  EXPECT_THAT((*merged)->segments().front()->statistics(),
              IsOkAndHolds((*single)->segments().front()->statistics().value()));
  expect_same_segment_files(merged_fs, 4, single_fs);

  // The snapshot from before still reads the four inputs; their files go only after it.
  auto old_hits = merged_field.search(**merged, term_query("d"));
  auto held = (*merged)->search(TextSearchContext{merged_field.analyzers, merged_field.schema},
                                term_query("d"), *before_merge);
  ASSERT_THAT(held, IsOk());
  ASSERT_THAT(old_hits, IsOk());
  std::vector<DocId> earlier_parts;  // a document's part is its id modulo the factor
  for (DocId doc : doc_ids(*old_hits))
    if (doc % kMergeFactor != kMergeFactor - 1) earlier_parts.push_back(doc);
  auto held_hits = collect_all(**held);
  ASSERT_THAT(held_hits, IsOk());
  EXPECT_EQ(doc_ids(*held_hits), earlier_parts);
  ASSERT_THAT((*merged)->flush(), IsOk());
  EXPECT_NE(merged_fs.contents("/idx/0/0.posting").value_or(""), "");
  held = std::unexpected(Error::data_corrupted("dropped"));
  before_merge.reset();
  ASSERT_THAT((*merged)->flush(), IsOk());
  for (const char* kind : {"term_dictionary", "statistics", "posting", "meta"})
    EXPECT_EQ(merged_fs.contents(std::string("/idx/0/0.") + kind), "") << kind;

  auto reopened = merged_field.open();
  ASSERT_THAT(reopened, IsOk());
  same_hits(**reopened, merged_field);
}


// Early flushes write runs and publish nothing; a load that needed them ends, at the
// explicit flush, in one segment; explicit flushes alone keep their segments (below the
// merge factor).
TEST(InvertedIndex, ExplicitFlushAfterEarlyOnesLeavesOneSegment) {
  MemFileSystem fs;
  TextField field(fs);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  using Flush = InvertedIndex::Flush;
  std::uint32_t doc = 0;
  for (const Flush kind : {Flush::kExplicit, Flush::kEarly, Flush::kEarly}) {
    ASSERT_THAT(field.write(**index, doc++, "a b"), IsOk());
    ASSERT_THAT((*index)->flush(kind), IsOk());
  }
  EXPECT_EQ((*index)->segments().size(), 1u);
  EXPECT_TRUE((*index)->holds_runs());
  EXPECT_EQ((*index)->published_generation(), 1u);
  EXPECT_EQ(fs.contents("/idx/0/meta.json"), R"({"segments":[0]})");
  EXPECT_THAT(field.search_ids(**index, term_query("a")), IsOkAndHolds(ElementsAre(0)));
  ASSERT_THAT((*index)->flush(), IsOk());
  EXPECT_FALSE((*index)->holds_runs());
  EXPECT_EQ((*index)->segments().size(), 1u);
  EXPECT_THAT(fs.exists("/idx/0/runs/0.run"), IsOkAndHolds(false));  // merged, so removed
  EXPECT_THAT(field.search_ids(**index, term_query("a")), IsOkAndHolds(ElementsAre(0, 1, 2)));
  ASSERT_THAT(field.write(**index, 3, "a"), IsOk());
  ASSERT_THAT((*index)->flush(), IsOk());
  EXPECT_EQ((*index)->segments().size(), 2u);
}

// A small load with an early flush, beside a field holding far more: its run and buffer
// become a segment of their own, the larger segment stays as it is.
TEST(InvertedIndex, ASmallLoadsRunsLeaveLargerSegmentsAlone) {
  MemFileSystem fs;
  TextField field(fs);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  for (std::uint32_t doc = 0; doc < 300; ++doc)
    ASSERT_THAT(field.write(**index, doc, "a b c d e f g h"), IsOk());
  ASSERT_THAT((*index)->flush(), IsOk());
  ASSERT_THAT(field.write(**index, 300, "a"), IsOk());
  ASSERT_THAT((*index)->flush(InvertedIndex::Flush::kEarly), IsOk());
  ASSERT_THAT(field.write(**index, 301, "b"), IsOk());
  ASSERT_THAT((*index)->flush(), IsOk());
  EXPECT_EQ(fs.contents("/idx/0/meta.json"), R"({"segments":[0,1]})");
  EXPECT_THAT(field.search_ids(**index, term_query("a")), IsOkAndHolds(::testing::SizeIs(301)));
  EXPECT_THAT(field.search_ids(**index, term_query("b")), IsOkAndHolds(::testing::Contains(301)));
}

// The explicit flush of a load merges its runs and its still buffered documents into one
// segment answering exactly as one written at once would (scores to the bit, positions for
// phrases, the same postings meta and statistics).
TEST(InvertedIndex, ALoadsLastDocumentsJoinItsFinalMerge) {
  MemFileSystem loaded_fs, single_fs;
  TextField loaded_field(loaded_fs), single_field(single_fs);
  auto loaded = loaded_field.open();
  auto single = single_field.open();
  ASSERT_THAT(loaded, IsOk());
  ASSERT_THAT(single, IsOk());
  // Terms sharing their first eight bytes, of several lengths, sort as bytes do.
  const char* const texts[] = {"a b c",
                               "b a a",
                               "c c a b",
                               "d",
                               "a x b b",
                               "b c",
                               "abcdefghij abcdefgh",
                               "abcdefgha abcdefg abcdefgh"};
  for (std::uint32_t doc = 0; doc < 90; ++doc) {
    const std::uint32_t id = doc * 37;  // over several blocks and posting segments
    ASSERT_THAT(loaded_field.write(**loaded, id, texts[doc % 8]), IsOk());
    ASSERT_THAT(single_field.write(**single, id, texts[doc % 8]), IsOk());
    if (doc % 30 == 29 && doc < 60)
      ASSERT_THAT((*loaded)->flush(InvertedIndex::Flush::kEarly), IsOk());
  }
  ASSERT_THAT((*loaded)->flush(), IsOk());
  ASSERT_THAT((*single)->flush(), IsOk());
  EXPECT_EQ(loaded_fs.contents("/idx/0/meta.json"), R"({"segments":[0]})");
  EXPECT_TRUE((*loaded)->field_store().empty());
  // The postings meta, written entry by entry as the postings go, is the canonical encoding.
  for (const std::string& meta :
       {loaded_fs.contents("/idx/0/0.meta").value(), single_fs.contents("/idx/0/0.meta").value()}) {
    auto decoded = PostingsMeta::decode(std::span<const char>(meta));
    ASSERT_THAT(decoded, IsOk());
    EXPECT_EQ(decoded->encode(), meta);
  }
  PhraseQuery phrase;
  phrase.field = "title";
  phrase.query = "a b";
  for (const Query& query : {term_query("a"), term_query("c"), term_query("x"),
                             term_query("abcdefgh"), term_query("abcdefgha"), Query(phrase)}) {
    auto got = loaded_field.search(**loaded, query);
    auto want = single_field.search(**single, query);
    ASSERT_THAT(got, IsOk());
    ASSERT_THAT(want, IsOk());
    ASSERT_FALSE(want->empty());
    ASSERT_EQ(doc_ids(*got), doc_ids(*want));
    for (std::size_t i = 0; i < got->size(); ++i)
      EXPECT_EQ(bits((*got)[i].score), bits((*want)[i].score)) << i;
  }
  EXPECT_THAT((*loaded)->segments().front()->statistics(),
              IsOkAndHolds((*single)->segments().front()->statistics().value()));
  expect_same_segment_files(loaded_fs, 0, single_fs);
}

// A term in nearly every document of a load far larger than the posting file's write
// buffer, over several posting segments and runs, with rarer terms between: the merge
// writes it a block at a time, its headers completed once its documents are known, and
// the files are byte for byte those of the load written at once.
TEST(InvertedIndex, ALargeTermMergesAsItIsWrittenAtOnce) {
  MemFileSystem loaded_fs, single_fs;
  TextField loaded_field(loaded_fs), single_field(single_fs);
  auto loaded = loaded_field.open();
  auto single = single_field.open();
  ASSERT_THAT(loaded, IsOk());
  ASSERT_THAT(single, IsOk());
  std::size_t with_a = 0;
  for (std::uint32_t doc = 0; doc < 24000; ++doc) {
    const std::uint32_t id = doc * 7 + doc % 3;  // past several posting segments
    std::string text = doc % 11 == 0 ? "b" : "a";
    if (doc % 5 == 0) text += " a c a";
    if (doc % 97 == 0) text += " w" + std::to_string(doc % 13);
    with_a += text.find('a') != std::string::npos;
    ASSERT_THAT(loaded_field.write(**loaded, id, text), IsOk());
    ASSERT_THAT(single_field.write(**single, id, text), IsOk());
    if (doc % 7000 == 6999) ASSERT_THAT((*loaded)->flush(InvertedIndex::Flush::kEarly), IsOk());
  }
  ASSERT_THAT((*loaded)->flush(), IsOk());
  ASSERT_THAT((*single)->flush(), IsOk());
  EXPECT_EQ(loaded_fs.contents("/idx/0/meta.json"), R"({"segments":[0]})");
  ASSERT_GT(single_fs.contents("/idx/0/0.posting").value().size(), std::size_t{512} << 10);
  expect_same_segment_files(loaded_fs, 0, single_fs);
  EXPECT_THAT(loaded_field.search_ids(**loaded, term_query("a")),
              IsOkAndHolds(::testing::SizeIs(with_a)));
}

// A load that leaves many runs reads each through a window of a page: records longer than
// a window (a term said 400 times in a document) and records across a window's end merge
// into the files of the load written at once.
TEST(InvertedIndex, ManyRunsMergeThroughSmallWindows) {
  MemFileSystem loaded_fs, single_fs;
  TextField loaded_field(loaded_fs), single_field(single_fs);
  auto loaded = loaded_field.open();
  auto single = single_field.open();
  ASSERT_THAT(loaded, IsOk());
  ASSERT_THAT(single, IsOk());
  std::string repeated;
  for (int i = 0; i < 400; ++i) repeated += i % 2 ? " r" : " q r";
  std::uint32_t id = 0;
  for (std::uint32_t run = 0; run < 80; ++run) {
    for (std::uint32_t doc = 0; doc < 12; ++doc, ++id) {
      std::string text = "a w" + std::to_string(id % 50) + " t" + std::to_string(run);
      if (doc % 4 == run % 4) text += repeated;
      ASSERT_THAT(loaded_field.write(**loaded, id * 3, text), IsOk());
      ASSERT_THAT(single_field.write(**single, id * 3, text), IsOk());
    }
    ASSERT_THAT((*loaded)->flush(InvertedIndex::Flush::kEarly), IsOk());
  }
  ASSERT_THAT(loaded_field.write(**loaded, id * 3, "a last"), IsOk());
  ASSERT_THAT(single_field.write(**single, id * 3, "a last"), IsOk());
  ASSERT_THAT((*loaded)->flush(), IsOk());
  ASSERT_THAT((*single)->flush(), IsOk());
  EXPECT_EQ(loaded_fs.contents("/idx/0/meta.json"), R"({"segments":[0]})");
  expect_same_segment_files(loaded_fs, 0, single_fs);
  EXPECT_THAT(loaded_field.search_ids(**loaded, term_query("q")),
              IsOkAndHolds(::testing::SizeIs(240)));
}

// A merge input that is damaged fails the merge, which is upkeep: the flush succeeds and
// every segment stays. Damages: a postings meta with one entry cut short (the term count
// intact), and a term header that counts more documents than its blocks hold (rather than
// a merged term whose header disagrees with its postings).
TEST(InvertedIndex, AMergeOverADamagedInputChangesNothing) {
  const std::pair<const char*, std::function<void(std::string&)>> damages[] = {
      {"/idx/0/0.meta", [](std::string& meta) { meta.resize(meta.size() - 1); }},
      {"/idx/0/0.posting", [](std::string& posting) { posting[4] = 2; }},  // 2 for its 1
  };
  for (const auto& [file, damage] : damages) {
    SCOPED_TRACE(file);
    MemFileSystem fs;
    TextField field(fs);
    auto index = field.open();
    ASSERT_THAT(index, IsOk());
    for (std::uint32_t doc = 0; doc < kMergeFactor; ++doc) {
      if (doc + 1 == kMergeFactor) {
        std::string bytes = fs.contents(file).value();
        ASSERT_GT(bytes.size(), 12u);
        damage(bytes);
        fs.set_contents(file, bytes);
      }
      ASSERT_THAT(field.write(**index, doc, "a b"), IsOk());
      ASSERT_THAT((*index)->flush(), IsOk());
    }
    EXPECT_EQ((*index)->segments().size(), kMergeFactor);
    EXPECT_EQ(fs.contents("/idx/0/meta.json"), R"({"segments":[0,1,2,3]})");
  }
}

// Runs hold nothing published: a run whose bytes are damaged fails the explicit flush with
// DataCorrupted and nothing changes (the runs and the buffer stay for the next flush), and
// runs a crash left are removed at open, the index listing only what was published; a
// merged run is removed too.
TEST(InvertedIndex, RunsAreCheckedAndDroppedAtOpen) {
  MemFileSystem fs;
  TextField field(fs);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  for (std::uint32_t doc = 0; doc < 3; ++doc) {
    ASSERT_THAT(field.write(**index, doc, "alpha beta"), IsOk());
    ASSERT_THAT((*index)->flush(InvertedIndex::Flush::kEarly), IsOk());
  }
  ASSERT_THAT(field.write(**index, 3, "beta"), IsOk());
  const std::string run = fs.contents("/idx/0/runs/1.run").value();
  for (const std::size_t at : {std::size_t{0}, std::size_t{9}, run.size() - 60, run.size() - 1}) {
    std::string damaged = run;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    fs.set_contents("/idx/0/runs/1.run", damaged);
    auto flushed = (*index)->flush();
    ASSERT_FALSE(flushed.has_value()) << at;
    EXPECT_TRUE(flushed.error().is<Error::DataCorrupted>()) << flushed.error().to_string();
    EXPECT_TRUE((*index)->holds_runs());
    EXPECT_FALSE((*index)->field_store().empty());
    EXPECT_EQ(fs.contents("/idx/0/meta.json"), R"({"segments":[]})");
  }
  fs.set_contents("/idx/0/runs/1.run", run.substr(0, run.size() - 1));
  auto cut = (*index)->flush();
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().is<Error::DataCorrupted>()) << cut.error().to_string();

  index->reset();  // a crash: the runs stay on disk
  auto reopened = field.open();
  ASSERT_THAT(reopened, IsOk());
  for (const char* path : {"/idx/0/runs/0.run", "/idx/0/runs/1.run", "/idx/0/runs/2.run"})
    EXPECT_THAT(fs.exists(path), IsOkAndHolds(false)) << path;
  EXPECT_FALSE((*reopened)->holds_runs());
  EXPECT_EQ((*reopened)->published_generation(), 0u);

  fs.set_contents("/idx/0/runs/1.run", run);
  ASSERT_THAT(field.write(**reopened, 0, "alpha"), IsOk());
  ASSERT_THAT((*reopened)->flush(InvertedIndex::Flush::kEarly), IsOk());
  ASSERT_THAT((*reopened)->flush(), IsOk());
  EXPECT_THAT(field.search_ids(**reopened, term_query("beta")), IsOkAndHolds(ElementsAre()));
  EXPECT_THAT(field.search_ids(**reopened, term_query("alpha")), IsOkAndHolds(ElementsAre(0)));
  EXPECT_THAT(fs.exists("/idx/0/runs/0.run"), IsOkAndHolds(false));
}

// A value's terms are hashed and looked up a few at a time, the table growing among them:
// values past the table's first size, and words both new and seen before in one value, must
// still give each word one id that names it.
TEST(FieldStore, LongValuesInternEachTermOnce) {
  AnalyzerRegistry analyzers;
  Property property;
  property.field_type = FieldType::Text;
  FieldStore store("/field", 0);
  std::string first, second;
  for (int i = 0; i < 3000; ++i) first += "w" + std::to_string(i) + " ";
  for (int i = 2000; i < 6000; ++i) second += "w" + std::to_string(i) + " w" + std::to_string(i % 7) + " ";
  ASSERT_THAT(store.write(analyzers, "f", property, 1, FieldValue::text(first)), IsOk());
  ASSERT_THAT(store.write(analyzers, "f", property, 2, FieldValue::text(second)), IsOk());
  EXPECT_EQ(store.terms().size(), 6000u);
  std::map<std::string, std::uint32_t, std::less<>> ids;
  std::vector<std::string> words;
  for (const std::string* text : {&first, &second}) {
    std::istringstream in(*text);
    for (std::string w; in >> w;) words.push_back(w);
  }
  ASSERT_EQ(store.tokens().size(), words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint32_t id = store.tokens()[i].term;
    EXPECT_EQ(store.terms().term(id), words[i]);
    EXPECT_EQ(ids.try_emplace(words[i], id).first->second, id);
  }
}

}  // namespace
}  // namespace vimo::engine
