/*
 * Checks per-segment search by working out the expected answer a second, simpler way and comparing
 * the two. A seeded fixture indexes random documents and keeps their raw tokens, so that helpers
 * can scan those tokens for the ids, phrases, edit distances and BM25 scores a query must give.
 * Other tests take the reference from the generic union and intersection iterators, from the base
 * class's windowed filtering, or from a copy of a segment whose term ids are reversed. The last
 * group uses tiny hand-made indexes and position lists for edge cases: slop rounding, none versus
 * empty results, returned errors and extreme positions. Documents must be flushed before a search,
 * since the searches here run on segments.
 */
#include "lib/engine/src/index/immutable/inverted/field_search.h"

#include <bit>
#include <map>
#include <random>
#include <regex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/engine/src/dictionary/term_dictionary.h"
#include "lib/engine/src/dictionary/term_filters.h"
#include "lib/engine/src/index/immutable/inverted/test_fixture.h"
#include "lib/engine/src/search/iterator/intersection.h"
#include "lib/engine/src/search/iterator/union.h"
#include "tests/support/result_matchers.h"

namespace vimo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vimo::engine::testing::term_query;
using ::vimo::engine::testing::TextField;
using ::vimo::testing::IsOk;
using ::vimo::testing::IsOkAndHolds;

// ---- brute force over the raw documents ----

struct Doc {
  DocId id;
  std::vector<std::string> tokens;  // position = index
};

// Decodes UTF-8 into code points, taking the length from the lead byte. "é" is C3 A9: C3 gives
// length 2, C3 & 1F leaves 3, and (3 << 6) | 29 makes E9. The input must be well-formed, because
// continuation bytes are read without a check.
std::vector<char32_t> chars(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += len;
  }
  return out;
}

// Levenshtein distance over code points, not bytes, so replacing "é" by "b" costs one edit
// although "é" takes two bytes. One row of the table is kept and overwritten in place. For "ab"
// against "bac" the row goes 0 1 2 3, then 1 1 1 2, then 2 1 2 2, and the last cell gives 2.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const auto x = chars(a), y = chars(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    // Holds the cell above and to the left, which the row has already overwritten by the time it
    // is needed.
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t up = row[j];
      // At this moment row[j] is still the previous row's cell (a deletion), row[j - 1] is already
      // this row's (an insertion), and diag is the substitution, free when the characters are
      // equal.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[y.size()];
}

// Depth-first over every combination, as the definition reads.
bool chain(const std::vector<std::vector<std::uint32_t>>& lists, std::size_t i, std::uint32_t p,
           std::uint32_t slop) {
  // Here i is the next token to place and p the position of the one before it; with no token left,
  // the whole phrase has been placed.
  if (i == lists.size()) return true;
  for (std::uint32_t f : lists[i]) {
    // f > p has to come first: the positions are unsigned, so f = p would turn f - p - 1 into
    // 4294967295. With p = 3 and f = 5 one word lies between, which needs a slop of at least 1.
    if (f > p && f - p - 1 <= slop && chain(lists, i + 1, f, slop)) return true;
  }
  return false;
}

// Applies the phrase definition to the raw tokens, whose index is their position. A word the
// document lacks gets an empty list, which no chain can pass. The phrase needs at least one word,
// since lists[0] is read unconditionally.
bool brute_phrase(const Doc& doc, const std::vector<std::string>& phrase, std::uint32_t slop) {
  std::vector<std::vector<std::uint32_t>> lists;
  for (const auto& word : phrase) {
    std::vector<std::uint32_t> positions;
    for (std::uint32_t p = 0; p < doc.tokens.size(); ++p) {
      if (doc.tokens[p] == word) positions.push_back(p);
    }
    lists.push_back(positions);
  }
  for (std::uint32_t f : lists[0]) {
    if (chain(lists, 1, f, slop)) return true;
  }
  return false;
}

// The ascending ids of the documents with at least one token that satisfies the predicate; a
// document appears once however many of its tokens match.
std::vector<DocId> brute(const std::vector<Doc>& docs,
                         const std::function<bool(const std::string&)>& term_matches) {
  std::vector<DocId> out;
  for (const Doc& doc : docs) {
    if (std::any_of(doc.tokens.begin(), doc.tokens.end(), term_matches)) out.push_back(doc.id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Indexes 160 random documents over a twelve-word vocabulary into three segments and keeps the raw
// tokens in docs_ for the brute-force helpers. The small vocabulary makes words share prefixes,
// suffixes and documents, and includes two-byte characters.
class FieldSearchDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed is fixed and the numbers are reduced with % rather than by a standard distribution,
    // so the same documents are built on each run.
    std::mt19937 rng(777);
    const std::vector<std::string> vocab = {"ab", "abc", "b", "ba", "bab", "c",
                                            "ca", "cab", "é", "éa", "xq",  "zz"};
    std::set<DocId> ids;
    // The set drops repeated ids, so the loop goes on until 160 distinct ones exist. They are then
    // written in ascending order.
    while (ids.size() < 160) {
      // Ids around block and posting-segment boundaries as well as small ones.
      const DocId base = std::array<DocId, 4>{0, 250, 65500, 131000}[rng() % 4];
      // The four ranges are 0 to 299, 250 to 549, 65500 to 65799 and 131000 to 131299; the first
      // two overlap, and the last two straddle multiples of 65536.
      ids.insert(base + rng() % 300);
    }
    auto index = field_.open();
    ASSERT_THAT(index, IsOk());
    index_ = std::move(*index);
    std::size_t n = 0;
    for (DocId id : ids) {
      Doc doc{id, {}};
      const int len = 1 + static_cast<int>(rng() % 8);
      std::string text;
      for (int k = 0; k < len; ++k) {
        doc.tokens.push_back(vocab[rng() % vocab.size()]);
        // The brute-force side relies on the analyzer splitting this text back into exactly these
        // tokens, in this order.
        text += (k ? " " : "") + doc.tokens.back();
      }
      ASSERT_THAT(field_.write(*index_, id, text), IsOk());
      // Read before the flush below, while the store that took this document is still the current
      // one. The score test groups documents by this number.
      segment_of_[id] = index_->field_store().segment_number();
      docs_.push_back(std::move(doc));
      if (++n % 60 == 0) {
        ASSERT_THAT(index_->flush(), IsOk());  // three segments
      }
    }
    // Flushes have happened after documents 60 and 120; this one writes the remaining 40.
    ASSERT_THAT(index_->flush(), IsOk());
    ASSERT_EQ(index_->segments().size(), 3u);
  }

  // A failed search is reported and answered with an empty list, so the caller's comparison never
  // reads a missing value. ASSERT macros cannot be used here, because they return from a void
  // function.
  std::vector<DocId> ids(const Query& query) {
    auto got = field_.search_ids(*index_, query);
    EXPECT_THAT(got, IsOk());
    return got ? *got : std::vector<DocId>{};
  }

  // Declaration order matters: field_ is constructed from fs_, so fs_ must come first, and index_
  // is destroyed before both.
  MemFileSystem fs_;
  TextField field_{fs_};
  std::unique_ptr<InvertedIndex> index_;
  std::vector<Doc> docs_;
  std::map<DocId, std::uint64_t> segment_of_;
};

// Compares the ids and then recomputes each hit's score from the raw tokens. "nope" is in no
// document, so both sides must be empty and no score is checked.
TEST_F(FieldSearchDifferential, TermQueriesWithTheirScores) {
  for (const std::string word : {"ab", "é", "xq", "zz", "nope"}) {
    auto hits = field_.search(*index_, term_query(word));
    ASSERT_THAT(hits, IsOk());
    EXPECT_EQ(testing::doc_ids(*hits),
              brute(docs_, [&](const std::string& t) { return t == word; }))
        << word;
    // Each score is BM25 from the statistics of the document's own segment.
    for (const ScoredDoc& hit : *hits) {
      const std::uint64_t seg = segment_of_[hit.doc_id];
      std::uint32_t n = 0, total = 0, df = 0, tf = 0, dl = 0;
      for (const Doc& doc : docs_) {
        // Document count, total length and document frequency are per segment: documents of other
        // segments must not enter, or the weight and the average length would differ from those
        // used when the segment was written.
        if (segment_of_[doc.id] != seg) continue;
        ++n;
        total += static_cast<std::uint32_t>(doc.tokens.size());
        const auto count = std::count(doc.tokens.begin(), doc.tokens.end(), word);
        if (count) ++df;
        if (doc.id == hit.doc_id) {
          tf = static_cast<std::uint32_t>(count);
          dl = static_cast<std::uint32_t>(doc.tokens.size());
        }
      }
      const float want = bm25_score(bm25_weight(n, df), tf, dl, bm25_average_length(total, n));
      // Compares bit patterns instead of allowing a tolerance: stored scores must equal the
      // recomputed ones exactly, rounding included.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(hit.score), std::bit_cast<std::uint32_t>(want));
    }
  }
}

// Each multi-term kind is checked against a predicate run over the raw tokens. The inputs include
// ones that select everything (an empty prefix or suffix) and ones that select nothing (the prefix
// "q", which occurs only at the end of "xq").
TEST_F(FieldSearchDifferential, TermExpansions) {
  for (const std::string p : {"", "a", "ab", "c", "é", "q"}) {
    PrefixQuery q{"title", Term::string(p), {}, false};
    EXPECT_EQ(ids(q), brute(docs_, [&](const std::string& t) { return t.starts_with(p); })) << p;
  }
  // "?" is plain text in a suffix query. No token ends with it, so a hit here would mean it was
  // treated as a wildcard.
  for (const std::string s : {"", "b", "ab", "a", "?"}) {
    SuffixQuery q{"title", Term::string(s), {}, false};
    EXPECT_EQ(ids(q), brute(docs_, [&](const std::string& t) { return t.ends_with(s); })) << s;
  }
  for (const std::string w : {"a*", "*b", "?b*", "a**b*", "*", "c?b", "é?", "x?", "?", "xq"}) {
    WildcardQuery q{"title", Term::string(w), {}, false};
    // The reference matches the pattern as written, while the search first collapses runs of
    // stars, so "a**b*" also checks that collapsing leaves the answer unchanged.
    EXPECT_EQ(ids(q), brute(docs_, [&](const std::string& t) { return wildcard_match(w, t); }))
        << w;
  }
  // regex_match requires the whole token, so "ab" must not hit "abc" or "cab". The patterns keep
  // to syntax that both regex engines read alike.
  for (const std::string r : {"ab", "a.*", "(b|c)a.*", "[a-c]+", "z{2}", "xq?"}) {
    RegexpQuery q;
    q.field = "title";
    q.value = Term::string(r);
    const std::regex re(r);
    EXPECT_EQ(ids(q), brute(docs_, [&](const std::string& t) { return std::regex_match(t, re); }))
        << r;
  }
  // Distances go through the same conversion as in the search: 1.7 becomes 1 and -3 becomes 0,
  // which leaves the exact word.
  for (const float distance : {0.0f, 1.0f, 2.0f, 1.7f, -3.0f}) {
    for (const std::string v : {"ab", "bac", "é"}) {
      FuzzyQuery q{"title", v, distance};
      const std::uint32_t d = saturating_u32(distance);
      EXPECT_EQ(ids(q),
                brute(docs_, [&](const std::string& t) { return edit_distance(t, v) <= d; }))
          << v << " " << distance;
    }
  }
  struct Bounds {
    std::optional<std::string> gt, gte, lt, lte;
  };
  // When both kinds of bound are given on one side, the inclusive one wins: the first case starts
  // at "a" and ignores gt "b", and the last ends at "é" and ignores lt "b". Strings compare as
  // unsigned bytes, so "é" sorts after "zz" and "éa" after "é".
  for (const Bounds& b :
       {Bounds{"b", "a", {}, {}}, Bounds{{}, {}, {}, {}}, Bounds{"ab", {}, "c", {}},
        Bounds{{}, "b", {}, "ca"}, Bounds{{}, {}, "b", "é"}}) {
    RangeQuery q;
    q.field = "title";
    auto term = [](const std::optional<std::string>& s) -> std::optional<Term> {
      if (!s) return std::nullopt;
      return Term::string(*s);
    };
    q.gt = term(b.gt);
    q.gte = term(b.gte);
    q.lt = term(b.lt);
    q.lte = term(b.lte);
    EXPECT_EQ(ids(q), brute(docs_, [&](const std::string& t) {
                const bool low = b.gte ? t >= *b.gte : b.gt ? t > *b.gt : true;
                const bool high = b.lte ? t <= *b.lte : b.lt ? t < *b.lt : true;
                return low && high;
              }));
  }
}

// The per-segment union and intersection drive the postings directly (a heap,
// leapfrogging seeks); they must give, entry for entry and score for score, what the generic
// window-by-window combinators give over the same terms' postings, in windows of any width.
TEST_F(FieldSearchDifferential, PostingsCombinatorsMatchTheGenericOnes) {
  // {"xq", "xq"} opens the same postings twice, and a document must still come out once. The long
  // list names twelve different words while a document has at most eight, so its And form must
  // give an iterator that yields nothing.
  const std::vector<std::vector<std::string>> term_lists = {
      {"ab", "abc"}, {"b", "ab", "xq"}, {"zz", "é"}, {"ca", "cab", "c", "ba"}, {"xq", "xq"},
      // Enough terms for the union to collect them in a bitmap instead of a heap.
      {"zz", "ca", "é", "ab", "xq", "bab", "c", "abc", "éa", "b", "cab", "ba", "ab", "zz", "c",
       "b", "éa"}};
  const TextSearchContext context{field_.analyzers, field_.schema};
  for (const auto& terms : term_lists) {
    std::string text;
    for (const auto& t : terms) text += (text.empty() ? "" : " ") + t;
    for (const Operator op : {Operator::Or, Operator::And}) {
      // The width decides where windows are cut, from one id at a time to spans wider than 65536,
      // and the collected entries must not depend on it.
      for (const std::uint32_t batch : {1u, 7u, 300u, 70000u}) {
        for (const auto& segment : index_->segments()) {
          SCOPED_TRACE(text + (op == Operator::And ? " AND" : " OR") + " batch " +
                       std::to_string(batch) + " segment " + std::to_string(segment->number()));
          // One iterator per query word, repeats included and in query order: in a union a
          // document keeps the score of the first term that holds it, so another order could
          // change scores.
          std::vector<DocIdIteratorPtr> children;
          bool all_found = true;
          for (const auto& t : terms) {
            auto postings = segment_term_postings(segment, t);
            ASSERT_THAT(postings, IsOk());
            if (*postings) {
              children.push_back(std::make_unique<PostingsIterator>(std::move(**postings)));
            } else {
              all_found = false;
            }
          }
          MatchQuery q;
          q.field = "title";
          q.query = text;
          q.operator_ = op;
          auto planned = inverted_field_search(segment, context, q);
          ASSERT_THAT(planned, IsOk());
          // A missing word makes an And query return none before any iterator is built, leaving
          // nothing to compare. Or still returns an iterator in that case, as the assertion after
          // this branch demands.
          if (op == Operator::And && !all_found) {
            EXPECT_FALSE(planned->has_value());
            continue;
          }
          ASSERT_TRUE(planned->has_value());
          auto reference = op == Operator::And ? make_intersection(std::move(children), batch)
                                               : make_union(std::move(children), batch);
          auto want = collect_all(*reference, batch);
          auto got = collect_all(***planned, batch);
          ASSERT_THAT(want, IsOk());
          ASSERT_THAT(got, IsOk());
          EXPECT_EQ(*got, *want);
        }
      }
    }
  }
}

// An intersection asks its other children which of its standing documents they hold
// (filter_batch). Postings answer from their blocks' document sets and a union of them child
// by child; both must keep exactly the entries, and the scores, that the window-by-window
// answer keeps, leave the iterator where the next window finds what it must, and give a
// continue point no higher than that answer's. Dense and sparse blocks, posting segments
// crossed, the iterator run out, and next_batch windows between the probes.
TEST(PostingsFilter, ProbingKeepsWhatTheWindowedAnswerKeeps) {
  MemFileSystem fs;
  TextField field(fs);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  std::mt19937 rng(4242);
  // "d" is in almost every document (bitset blocks), "s" in few (lists); "m" in between.
  std::set<DocId> ids;
  // Three regions: ids 0 to 699 without gaps, every third id from 65400 to 65997, and up to 200
  // scattered ones from 131000 to 132999, fewer if the random draws repeat.
  for (DocId id = 0; id < 700; ++id) ids.insert(id);
  for (DocId id = 65400; id < 66000; id += 3) ids.insert(id);
  for (int i = 0; i < 200; ++i) ids.insert(131000 + rng() % 2000);
  for (const DocId id : ids) {
    std::string text;
    // "d" is missing when this draw is 0 and the next one does not add "m d", which is about one
    // document in fifteen. Documents that get both draws hold "d" twice, so term frequencies and
    // scores vary.
    if (rng() % 10 != 0) text += " d";
    if (rng() % 3 == 0) text += " m d";
    if (rng() % 25 == 0) text += " s";
    // Keeps the document from being empty while holding none of the probed words, so candidates
    // can include indexed documents that the iterators lack.
    if (text.empty()) text = "x";
    ASSERT_THAT(field.write(**index, id, text), IsOk());
  }
  ASSERT_THAT((*index)->flush(), IsOk());
  const auto& segment = (*index)->segments().front();
  // Gives a fresh iterator on each call, so the probed one and the reference advance
  // independently.
  const auto postings = [&](const std::string& term) {
    auto found = segment_term_postings(segment, term);
    EXPECT_THAT(found, IsOk());
    EXPECT_TRUE(found->has_value()) << term;
    return std::move(**found);
  };
  const std::vector<DocId> all(ids.begin(), ids.end());
  const std::vector<std::vector<std::string>> shapes = {{"d"}, {"m"}, {"s"}, {"s", "m", "d"},
                                                        {"d", "s"}};
  for (const auto& terms : shapes) {
    for (const bool take_scores : {false, true}) {
      for (const std::uint32_t density : {1u, 4u, 40u}) {
        SCOPED_TRACE(terms.front() + " of " + std::to_string(terms.size()) + " scores " +
                     std::to_string(take_scores) + " density " + std::to_string(density));
        // The probed iterator and the reference, which answers window by window.
        std::vector<PostingsIterator> a, b;
        for (const auto& t : terms) {
          a.push_back(postings(t));
          b.push_back(postings(t));
        }
        // A single term tests the postings iterator's own filter_batch; several terms test the
        // union's.
        std::unique_ptr<DocIdIterator> probed, reference;
        if (terms.size() == 1) {
          probed = std::make_unique<PostingsIterator>(std::move(a.front()));
          reference = std::make_unique<PostingsIterator>(std::move(b.front()));
        } else {
          probed = std::make_unique<UnionIterator<PostingsIterator>>(std::move(a));
          reference = std::make_unique<UnionIterator<PostingsIterator>>(std::move(b));
        }
        std::vector<ScoredDoc> scratch, got_window, want_window;
        // The index in `all` of the next document to offer. It and `passed` only grow, because the
        // iterators move forward and cannot be asked about ids they have left behind.
        std::size_t at = 0;
        DocId passed = 0;  // every call starts at or above the previous call's end
        int step = 0;
        while (at < all.size()) {
          if (++step % 5 == 0) {  // a plain window now and then
            const DocId low = all[at], high = low + 300;
            auto got = probed->next_batch(low, high, got_window);
            auto want = reference->next_batch(low, high, want_window);
            ASSERT_THAT(got, IsOk());
            ASSERT_THAT(want, IsOk());
            // A plain window after probes shows whether filter_batch left the iterator in the
            // right place: entries and continue point must both equal the reference's.
            EXPECT_EQ(got_window, want_window);
            EXPECT_EQ(*got, *want);
            while (at < all.size() && all[at] < high) ++at;
            passed = high;
            continue;
          }
          // Candidates: a random selection of the next documents, not necessarily held.
          std::vector<ScoredDoc> docs;
          const std::size_t span = 1 + rng() % 600;
          for (std::size_t k = at; k < std::min(all.size(), at + span); ++k) {
            // About one candidate in seven is moved up by one id, which may name a document that
            // was never indexed or repeat the next candidate. Ids never decrease, since a move is
            // at most 1 and `all` is strictly ascending, so removing adjacent duplicates is
            // enough.
            if (rng() % density == 0) docs.push_back({all[k] + (rng() % 7 == 0), -1.0f});
          }
          // Moves on before the empty check below, so a round in which no document was picked
          // still makes progress.
          at = std::min(all.size(), at + span);
          if (docs.empty()) continue;
          docs.erase(std::unique(docs.begin(), docs.end(),
                                 [](auto x, auto y) { return x.doc_id == y.doc_id; }),
                     docs.end());
          // One past the last candidate, which can lie beyond the span because of the move by one.
          // If 10 became 11, the end is 12, and document 11 must be skipped too before the next
          // call starts.
          const DocId end = docs.back().doc_id + 1;
          while (at < all.size() && all[at] < end) ++at;
          passed = end;
          // filter_batch edits its list in place, so the reference needs its own copy of the
          // candidates.
          std::vector<ScoredDoc> want_docs = docs;
          auto got = probed->filter_batch(docs, take_scores, scratch);
          // Naming the base class bypasses virtual dispatch and runs the general windowed
          // implementation instead of the iterator's own override.
          auto want = reference->DocIdIterator::filter_batch(want_docs, take_scores, scratch);
          ASSERT_THAT(got, IsOk());
          ASSERT_THAT(want, IsOk());
          EXPECT_EQ(docs, want_docs);
          // Run out only when the windowed answer has; never past its continue point.
          if (!*got) EXPECT_FALSE(want->has_value());
          if (*got) EXPECT_GE(**got, end);
          // A lower continue point costs at most another look, while a higher one would skip
          // documents. With end 12 and a reference of 15, anything from 12 to 15 is accepted; 16
          // would lose document 15.
          if (*got && *want) EXPECT_LE(**got, **want);
        }
        // Both run out alike.
        auto got = probed->next_batch(passed, 0xFFFFFFFFu, got_window);
        auto want = reference->next_batch(passed, 0xFFFFFFFFu, want_window);
        ASSERT_THAT(got, IsOk());
        ASSERT_THAT(want, IsOk());
        EXPECT_EQ(got_window, want_window);
      }
    }
  }
}

// Under a search's score floor a postings iterator gives the documents of a block whose best
// score lies at or below it with that best score, unread; every other document keeps its
// score, and the documents themselves never change: in windows of any width and when probed.
TEST(PostingsFilter, BlocksUnderTheFloorKeepTheirDocuments) {
  MemFileSystem fs;
  TextField field(fs);
  auto index = field.open();
  ASSERT_THAT(index, IsOk());
  std::mt19937 rng(7);
  // The step is drawn anew each time, from 1 to 3, so the ids have gaps and the even candidates
  // further down include documents that do not exist.
  for (DocId id = 0; id < 3000; id += 1 + rng() % 3) {
    std::string text = "w";
    // Zero to eight more words follow the first "w", so each document holds the term while its
    // frequency and length, and therefore its score, vary.
    for (unsigned k = rng() % 9; k > 0; --k) text += rng() % 2 ? " w" : " v";
    ASSERT_THAT(field.write(**index, id, text), IsOk());
  }
  ASSERT_THAT((*index)->flush(), IsOk());
  const auto& segment = (*index)->segments().front();
  const auto postings = [&] {
    auto found = segment_term_postings(segment, "w");
    EXPECT_THAT(found, IsOk());
    return std::make_unique<PostingsIterator>(std::move(**found));
  };
  // Collected before any floor is set, so these are the true scores that later runs are measured
  // against.
  auto all = collect_all(*postings());
  ASSERT_THAT(all, IsOk());
  std::vector<float> scores;
  for (const ScoredDoc& entry : *all) scores.push_back(entry.score);
  std::sort(scores.begin(), scores.end());
  std::size_t replaced = 0;
  // Documents must be identical. A score may differ only by having been replaced with its block's
  // best: with a floor of 2.0, a true score of 1.2 may come back as 1.8, but neither as 1.0 nor as
  // 2.1.
  const auto agrees = [&](const std::vector<ScoredDoc>& got, const std::vector<ScoredDoc>& want,
                          float floor) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].doc_id, want[i].doc_id);
      if (got[i].score == want[i].score) continue;
      ++replaced;
      EXPECT_LE(got[i].score, floor);
      EXPECT_LE(want[i].score, got[i].score);  // a block's best bounds its documents
    }
  };
  // Below the lowest score nothing may be replaced, because a replacement is at least the true
  // score and would exceed the floor. The median leaves a mix, and the highest score puts every
  // block at or under the floor.
  for (const float floor : {scores.front() - 1.0f, scores[scores.size() / 2], scores.back()}) {
    SCOPED_TRACE(floor);
    // Declared inside the loop, so one round's floor ends before the next is raised and none
    // remains for the final comparison.
    ScoreFloorScope scope;
    scope.raise(floor);
    for (const std::uint32_t batch : {7u, 300u, 70000u}) {
      auto got = collect_all(*postings(), batch);
      ASSERT_THAT(got, IsOk());
      agrees(*got, *all, floor);
    }
    // Probed for every other document (and some it lacks), scores asked for.
    auto probed = postings();
    std::vector<ScoredDoc> candidates, scratch;
    // Even ids up to 3098, past the last document. Every indexed document holds "w", so exactly
    // the even ids that exist must remain.
    for (DocId id = 0; id < 3100; id += 2) candidates.push_back({id, -1.0f});
    ASSERT_THAT(probed->filter_batch(candidates, true, scratch), IsOk());
    std::vector<ScoredDoc> want;
    for (const ScoredDoc& entry : *all)
      if (entry.doc_id % 2 == 0) want.push_back(entry);
    agrees(candidates, want, floor);
  }
  EXPECT_GT(replaced, 0u);  // the highest floor leaves no score to read
  // Without a floor, nothing is replaced.
  auto plain = collect_all(*postings(), 300);
  ASSERT_THAT(plain, IsOk());
  EXPECT_EQ(*plain, *all);
}

// The same segment with its term ids reversed (term k in byte order gets n - 1 - k), so that
// they no longer follow the byte order of the terms.
std::shared_ptr<const InvertedSegment> with_reversed_ids(
    FileSystem& fs, const std::shared_ptr<const InvertedSegment>& segment) {
  auto stream = transducer::FstStream::all(segment->dictionary().image());
  auto terms = stream->collect();
  EXPECT_TRUE(terms.has_value());
  const std::uint64_t n = terms->size();
  // The views point into `terms`, which must stay alive until the dictionary is written. The terms
  // remain in byte order; just their ids are reversed.
  std::vector<std::pair<std::string_view, std::uint64_t>> reversed;
  for (const auto& [term, id] : *terms) reversed.emplace_back(term, n - 1 - id);
  EXPECT_THAT(write_term_dictionary(fs, "/reversed.term_dictionary", reversed), IsOk());
  auto dictionary = TermDictionary::open(fs, "/reversed.term_dictionary");
  EXPECT_THAT(dictionary, IsOk());
  auto meta_file = fs.open(segment_file(segment->path(), "meta"));
  EXPECT_THAT(meta_file, IsOk());
  std::string meta_bytes(*(*meta_file)->size(), '\0');
  EXPECT_THAT((*meta_file)->read_exact_at(0, std::span(meta_bytes.data(), meta_bytes.size())),
              IsOk());
  auto original = PostingsMeta::decode(std::span<const char>(meta_bytes));
  EXPECT_THAT(original, IsOk());
  std::vector<PostingsMeta::Entry> entries;
  // Walking backwards makes the new ids ascend: with three terms the old ids 2, 1, 0 become 0, 1,
  // 2. Each entry travels with its renumbered term, so a term still leads to its own postings.
  for (auto it = original->entries().rbegin(); it != original->entries().rend(); ++it) {
    entries.emplace_back(static_cast<std::uint32_t>(n - 1 - it->first), it->second);
  }
  // File system, path and number are those of the original, so the postings are shared; only the
  // dictionary and the meta are replaced.
  return std::make_shared<const InvertedSegment>(
      fs, segment->path(), segment->number(), std::move(*dictionary),
      PostingsMetaReader::from_bytes(PostingsMeta(std::move(entries)).encode()), std::nullopt);
}

// Prefix and range queries take the terms between two bounds as a range of term ids when the
// segment numbers its terms in byte order (as the writer does), and walk the dictionary
// otherwise. Either way they must give, entry for entry and score for score, the generic union
// of the selected terms' postings in dictionary order: in a bitmap (many terms over a short
// span), in a heap (few terms, or a span too wide for the bitmap).
TEST(FieldSearch, TermRangesMatchTheWalkedTerms) {
  MemFileSystem fs;
  TextField field(fs);
  auto opened = field.open();
  ASSERT_THAT(opened, IsOk());
  InvertedIndex& index = **opened;
  std::vector<std::string> vocab;
  // The zero padding makes byte order follow the numbers: "p02" sorts before "p10", whereas "p2"
  // would sort after it.
  for (int i = 0; i < 40; ++i) vocab.push_back((i < 10 ? "p0" : "p") + std::to_string(i));
  for (int i = 0; i < 8; ++i) vocab.push_back("q" + std::to_string(i));
  // Terms of high bytes test the upper bound of a prefix, where 0xFF cannot be raised. The literal
  // is split before "a" because "a" would otherwise be read as part of the hex escape.
  for (const char* t : {"\xff", "\xff\xff" "a", "\xfe\xff", "\xfe\xff\xff"}) vocab.push_back(t);
  std::mt19937 rng(99);
  // The first segment spans a few thousand ids, the second more than the bitmap takes.
  for (const std::vector<DocId>& bases :
       {std::vector<DocId>{0, 250, 3000}, std::vector<DocId>{70000, 2000000}}) {
    std::set<DocId> ids;
    while (ids.size() < 150) ids.insert(bases[rng() % bases.size()] + rng() % 300);
    for (DocId id : ids) {
      std::string text;
      for (int k = 1 + static_cast<int>(rng() % 5); k > 0; --k) {
        text += vocab[rng() % vocab.size()] + " ";
      }
      ASSERT_THAT(field.write(index, id, text), IsOk());
    }
    // Flushes once per base list, giving a segment of ids up to 3299 and another that reaches from
    // about 70000 to two million.
    ASSERT_THAT(index.flush(), IsOk());
  }

  struct Case {
    std::string prefix;  // a prefix query unless `range`
    bool range = false;
    std::optional<std::string> gt, gte, lt, lte;
  };
  std::vector<Case> cases;
  // Covers no term ("o", "r"), one term ("p39") and all terms (""). For "\xfe\xff" the trailing
  // 0xFF is dropped and 0xFE raised, so the range ends where "\xff" starts; "\xff\xff" has no byte
  // left to raise, so it runs to the last term.
  for (const char* p : {"", "p", "p1", "p3", "p39", "q", "q7", "r", "o", "\xff", "\xff\xff",
                        "\xfe", "\xfe\xff"}) {
    cases.push_back({p, false, {}, {}, {}, {}});
  }
  cases.push_back({"", true, "p10", {}, {}, "q3"});
  cases.push_back({"", true, {}, "p", "q", {}});
  cases.push_back({"", true, {}, "p05", {}, "p05"});
  // Nothing lies strictly between these neighbours. With "p00" to "p06" present, the first key
  // above "p05" and "p06" itself both have rank 6, an empty range.
  cases.push_back({"", true, "p05", {}, "p06", {}});
  cases.push_back({"", true, "q", {}, {}, {}});
  cases.push_back({"", true, {}, {}, "p2", {}});
  cases.push_back({"", true, "\xff", {}, {}, {}});
  // The lower bound is above the upper one, so the first rank exceeds the end; this must select
  // nothing rather than wrap around.
  cases.push_back({"", true, {}, "q9", "p", {}});
  cases.push_back({"", true, {}, {}, {}, {}});
  const auto selects = [](const Case& c, const std::string& t) {
    if (!c.range) return t.starts_with(c.prefix);
    const bool low = c.gte ? t >= *c.gte : c.gt ? t > *c.gt : true;
    const bool high = c.lte ? t <= *c.lte : c.lt ? t < *c.lt : true;
    return low && high;
  };
  const auto text = [](const std::optional<std::string>& s) -> std::optional<Term> {
    if (!s) return std::nullopt;
    return Term::string(*s);
  };

  const TextSearchContext context{field.analyzers, field.schema};
  ASSERT_EQ(index.segments().size(), 2u);
  for (const auto& segment : index.segments()) {
    ASSERT_THAT(segment->ranked_term_ids(), IsOkAndHolds(true));
    const auto walked = with_reversed_ids(fs, segment);
    // Without this pair of checks both segments could take the same path, and the comparison below
    // would say nothing about the other one.
    ASSERT_THAT(walked->ranked_term_ids(), IsOkAndHolds(false));
    auto stream = transducer::FstStream::all(segment->dictionary().image());
    const auto terms = stream->collect();
    ASSERT_TRUE(terms.has_value());
    for (const Case& c : cases) {
      Query query = PrefixQuery{"title", Term::string(c.prefix), {}, false};
      if (c.range) {
        RangeQuery q;
        q.field = "title";
        q.gt = text(c.gt);
        q.gte = text(c.gte);
        q.lt = text(c.lt);
        q.lte = text(c.lte);
        query = q;
      }
      for (const std::uint32_t batch : {1u, 7u, 70000u}) {
        SCOPED_TRACE((c.range ? "range " : "prefix ") + c.prefix + " batch " +
                     std::to_string(batch) + " segment " + std::to_string(segment->number()));
        std::vector<DocIdIteratorPtr> children;
        // `terms` is in byte order, so the children are too, and the reference union takes a
        // document's score from the same first term as the search.
        for (const auto& [term, id] : *terms) {
          if (!selects(c, term)) continue;
          auto postings = segment_term_postings(segment, term);
          ASSERT_THAT(postings, IsOk());
          ASSERT_TRUE(postings->has_value());
          children.push_back(std::make_unique<PostingsIterator>(std::move(**postings)));
        }
        auto want = collect_all(*make_union(std::move(children), batch), batch);
        ASSERT_THAT(want, IsOk());
        for (const auto& searched : {segment, walked}) {
          auto got = inverted_field_search(searched, context, query);
          ASSERT_THAT(got, IsOk());
          // A selection without terms must come back as none, not as an iterator that yields
          // nothing.
          if (want->empty()) {
            EXPECT_FALSE(got->has_value());
            continue;
          }
          ASSERT_TRUE(got->has_value());
          EXPECT_THAT(collect_all(***got, batch), IsOkAndHolds(*want));
        }
      }
    }
  }
}

TEST_F(FieldSearchDifferential, MatchAndPhraseQueries) {
  // {"c", "c"} separates the two kinds: a match query accepts a single "c", while the phrase needs
  // two occurrences at different positions. "nope" is in no document, so it empties And and phrase
  // answers but leaves Or with the documents of "zz".
  const std::vector<std::vector<std::string>> phrases = {
      {"ab", "b"}, {"b", "ab"}, {"c", "c"}, {"ab", "b", "ca"}, {"zz", "nope"}, {"é", "éa", "é"}};
  for (const auto& words : phrases) {
    std::string text;
    for (const auto& w : words) text += w + " ";
    for (Operator op : {Operator::And, Operator::Or}) {
      MatchQuery q;
      q.field = "title";
      q.query = text;
      q.operator_ = op;
      std::vector<DocId> want;
      for (const Doc& doc : docs_) {
        auto has = [&](const std::string& w) {
          return std::find(doc.tokens.begin(), doc.tokens.end(), w) != doc.tokens.end();
        };
        if (op == Operator::And ? std::all_of(words.begin(), words.end(), has)
                                : std::any_of(words.begin(), words.end(), has)) {
          want.push_back(doc.id);
        }
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(ids(q), want) << text;
    }
    for (float slop : {0.0f, 1.0f, 3.0f}) {
      PhraseQuery q{"title", text, std::nullopt, slop};
      std::vector<DocId> want;
      for (const Doc& doc : docs_) {
        if (brute_phrase(doc, words, static_cast<std::uint32_t>(slop))) want.push_back(doc.id);
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(ids(q), want) << text << " slop " << slop;
    }
  }
}

// ---- edge cases on small fixtures ----

struct SmallField {
  // Document ids are the indexes of the texts, and a single flush puts them in one segment, the
  // one that run() searches.
  explicit SmallField(std::optional<std::string> analyzer, std::vector<std::string> texts)
      : field(fs, std::move(analyzer)) {
    index = std::move(*field.open());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_THAT(field.write(*index, static_cast<DocId>(i), texts[i]), IsOk());
    }
    EXPECT_THAT(index->flush(), IsOk());
  }
  // Searches the segment directly, so a test can tell none from an iterator without documents; a
  // plain list of ids would look the same for both.
  Result<std::optional<DocIdIteratorPtr>> run(const Query& q) {
    return inverted_field_search(index->segments().front(),
                                 TextSearchContext{field.analyzers, field.schema}, q);
  }
  MemFileSystem fs;
  TextField field;
  std::unique_ptr<InvertedIndex> index;
};

TEST(FieldSearch, PhraseSlopAndOrder) {
  SmallField f("standard", {"quick brown fox", "a fox b fox"});
  struct Case {
    const char* phrase;
    float slop;
    std::vector<DocId> hits;
  };
  // In document 0 "quick" is at 0 and "fox" at 2, a gap of 2 - 0 - 1 = 1, so slop 0 misses and
  // slop 1 hits. 1.9 is cut to 1 and -2 counts as 0. Reversed words miss at any slop, because
  // positions must rise.
  const Case cases[] = {
      {"quick fox", 0.0f, {}},  {"quick fox", 1.0f, {0}},   {"quick fox", 1.9f, {0}},
      {"quick fox", -2.0f, {}}, {"fox quick", 9.0f, {}},    {"fox fox", 1.0f, {1}},
      {"fox fox", 0.0f, {}},    {"Quick Brown", 0.0f, {0}}, {"quick zebra", 5.0f, {}},
  };
  for (const Case& c : cases) {
    PhraseQuery q{"title", c.phrase, std::nullopt, c.slop};
    auto result = f.run(q);
    ASSERT_THAT(result, IsOk());
    if (c.hits.empty()) {
      EXPECT_FALSE(result->has_value()) << c.phrase << " " << c.slop;  // none, not empty
      continue;
    }
    ASSERT_TRUE(result->has_value()) << c.phrase;
    EXPECT_THAT(collect_all(***result), IsOk());
    EXPECT_EQ(f.field.search_ids(*f.index, q), c.hits) << c.phrase << " " << c.slop;
  }
}

TEST(FieldSearch, NoneAndEmptyResults) {
  SmallField f("standard", {"Hello quick world"});
  // Term queries are not analysed: the lowercased dictionary has no "Hello".
  auto term = f.run(term_query("Hello"));
  ASSERT_THAT(term, IsOk());
  EXPECT_FALSE(term->has_value());

  MatchQuery separators;
  separators.field = "title";
  // Separators alone produce no tokens, which gives none for either operator.
  separators.query = " ,. ";
  auto none = f.run(separators);
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->has_value());

  MatchQuery q;
  q.field = "title";
  // Or passes over the unknown "zebra" and keeps the document of "quick"; And gives up at the
  // unknown word.
  q.query = "quick zebra";
  q.operator_ = Operator::Or;
  EXPECT_THAT(f.field.search_ids(*f.index, q), IsOkAndHolds(ElementsAre(0)));
  q.operator_ = Operator::And;
  auto and_result = f.run(q);
  ASSERT_THAT(and_result, IsOk());
  EXPECT_FALSE(and_result->has_value());

  q.query = "zebra";
  q.operator_ = Operator::Or;
  auto empty_union = f.run(q);  // Or gives a union even when no token is found
  ASSERT_THAT(empty_union, IsOk());
  ASSERT_TRUE(empty_union->has_value());
  EXPECT_THAT(collect_all(***empty_union), IsOkAndHolds(IsEmpty()));

  // A field without segments answers with an empty union.
  MemFileSystem fs;
  TextField empty(fs);
  auto index = empty.open();
  ASSERT_THAT(index, IsOk());
  EXPECT_THAT(empty.search_ids(**index, term_query("x")), IsOkAndHolds(IsEmpty()));
}

TEST(FieldSearch, Failures) {
  SmallField f("standard", {"some words"});
  MatchQuery unknown;
  unknown.field = "title";
  unknown.query = "words";
  unknown.analyzer = "klingon";
  auto analyzer = f.run(unknown);
  ASSERT_FALSE(analyzer.has_value());
  EXPECT_TRUE(analyzer.error().is<Error::UnknownAnalyzer>());

  RegexpQuery bad_regex;
  bad_regex.field = "title";
  bad_regex.value = Term::string("(unclosed");
  auto regex = f.run(bad_regex);
  ASSERT_FALSE(regex.has_value());
  EXPECT_TRUE(regex.error().is<Error::FstRegexError>());

  // The word and the distance are large enough for the automaton's construction to fail, and that
  // failure must surface as an error rather than as an empty answer.
  FuzzyQuery huge{"title", std::string(300, 'a'), 50.0f};
  auto fuzzy = f.run(huge);
  ASSERT_FALSE(fuzzy.has_value());
  EXPECT_TRUE(fuzzy.error().is<Error::LevenshteinError>());

  auto planner_kind = f.run(Query(MatchAllQuery{}));
  ASSERT_FALSE(planner_kind.has_value());
  EXPECT_TRUE(planner_kind.error().is<Error::SearchError>());

  MatchQuery no_field;
  no_field.field = "missing";
  no_field.query = "words";
  EXPECT_FALSE(f.run(no_field).has_value());

  // A dictionary term that is not UTF-8 fails suffix and wildcard searches.
  SmallField bytes("whitespace", {std::string("ok \xff\xfe")});
  SuffixQuery suffix{"title", Term::string("k"), {}, false};
  auto not_utf8 = bytes.run(suffix);
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_TRUE(not_utf8.error().is<Error::FstError>());
}

TEST(PhrasePositions, AreMatchedInLinearTime) {
  // The pair 4 and 6 has a gap of 1, so it passes here and fails with slop 0 below. An equal
  // position in both lists is no match, since the second must be higher.
  EXPECT_TRUE(phrase_positions_match(std::vector<std::vector<std::uint32_t>>{{4, 6}, {4, 6}}, 1));
  EXPECT_FALSE(phrase_positions_match(std::vector<std::vector<std::uint32_t>>{{4, 6}, {4, 6}}, 0));
  EXPECT_TRUE(phrase_positions_match(
      std::vector<std::vector<std::uint32_t>>{{1, 10}, {3, 11}, {2, 13}}, 1));
  EXPECT_FALSE(phrase_positions_match(std::vector<std::vector<std::uint32_t>>{{1}, {}}, 5));
  // The gap is 4294967294, which must be compared without overflowing at the largest position.
  EXPECT_TRUE(phrase_positions_match(std::vector<std::vector<std::uint32_t>>{{0}, {4294967295u}},
                                     4294967295u));
  // Twenty tokens of 3000 positions each with every gap too wide at the last token: a search
  // through all combinations would never end.
  std::vector<std::vector<std::uint32_t>> lists(20);
  for (std::uint32_t p = 0; p < 3000; ++p) {
    // Position p * 100 + i has two successors within slop 100: the adjacent one (gap 0) and the
    // one a hundred further (gap 100). The choices double with each token, giving about 2^18
    // chains from one start.
    for (std::size_t i = 0; i + 1 < lists.size(); ++i) lists[i].push_back(p * 100 + i);
  }
  // Position 0 lies below everything in the list before it, so all those chains fail at the last
  // token.
  lists.back().push_back(0);
  EXPECT_FALSE(phrase_positions_match(lists, 100));
}

// Two tokens take a shortcut through the shorter list; it answers as a check of every pair
// does, whichever list is shorter, with repeated tokens, slops and positions near the ends.
TEST(PhrasePositions, TwoTokensAgreeWithEveryPair) {
  std::mt19937 random(7);
  const auto some_positions = [&](std::size_t count, std::uint32_t range) {
    // Collects distinct positions in ascending order, as the lists must be. The count may not
    // exceed the range or the loop would never finish; the counts used here are at most 39 and the
    // ranges at least 40.
    std::set<std::uint32_t> out;
    while (out.size() < count) out.insert(static_cast<std::uint32_t>(random() % range));
    return std::vector<std::uint32_t>(out.begin(), out.end());
  };
  for (int round = 0; round < 4000; ++round) {
    const std::uint32_t range = round % 2 ? 40 : 4000;
    auto first = some_positions(random() % 12, range);
    // Every seventh round uses the same list twice, as for a repeated word, where a position must
    // not be paired with itself.
    auto second = round % 7 == 0 ? first : some_positions(random() % 40, range);
    // The first list has at most 11 positions and is usually the shorter; swapping sends more
    // rounds through the branch that walks the second list.
    if (round % 5 == 0) std::swap(first, second);
    // Raising the last element to the largest value keeps the list ascending and tests the
    // arithmetic at the upper end.
    if (round % 11 == 0 && !second.empty()) second.back() = 4294967295u;
    const std::uint32_t slop = round % 3 == 0 ? 0 : static_cast<std::uint32_t>(random() % 5);
    bool expected = false;
    for (std::uint32_t p : first)
      for (std::uint32_t f : second) expected = expected || (p < f && f - p - 1 <= slop);
    const std::vector<std::vector<std::uint32_t>> lists{first, second};
    ASSERT_EQ(phrase_positions_match(lists, slop), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace vimo::engine
