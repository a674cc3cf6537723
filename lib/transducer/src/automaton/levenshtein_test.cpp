/*
 * Tests the edit-distance automaton at three levels: single keys walked byte by byte, whole
 * streams over a built dictionary, and the live-byte lists of each state. The stream tests take
 * their expected keys from a plain table-based edit distance run over every word, with both sides
 * decoded by the same lossy decoder. Expected and streamed keys are compared as ordered lists, so
 * a missing, extra or misplaced key fails. Random inputs come from fixed seeds, so a failure
 * repeats on the next run.
 */
#include "lib/transducer/src/automaton/levenshtein.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/transducer/src/automaton/utf8_sequences.h"
#include "lib/transducer/src/raw/build.h"
#include "lib/transducer/src/raw/fst.h"
#include "lib/transducer/src/raw/stream.h"
#include "tests/support/result_matchers.h"

namespace vimo::transducer {
namespace {

using ::testing::ElementsAre;
using vimo::testing::IsOk;

// Feeds every byte without stopping early, which is sound because the dead state only leads to
// itself. An empty key asks whether the start state matches.
bool accepts(const Automaton& aut, std::string_view key) {
  AutomatonState s = aut.start();
  for (char c : key) s = aut.accept(s, static_cast<std::uint8_t>(c));
  return aut.is_match(s);
}

// For queries and distances that fit the state limit: the check does not end the test, and the
// result is dereferenced right after it.
LevenshteinAutomaton make(std::string_view query, std::uint32_t d) {
  auto aut = LevenshteinAutomaton::create(query, d);
  EXPECT_THAT(aut, IsOk());
  return *std::move(aut);
}

// Plain edit distance over scalar values.
std::uint64_t distance(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  // One row serves the whole table: after step i, row[j] is the distance from the first i values
  // of a to the first j values of b. For {x} against {x, y} the row starts as 0 1 2 and becomes 1
  // 0 1, so the answer is 1.
  std::vector<std::uint64_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value at j - 1, which the inner loop has overwritten by the time
    // the substitution case needs it.
    std::uint64_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::uint64_t up = row[j];
      // In order: drop a value of a, add a value of b, or pair the two at no cost when they are
      // equal.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

TEST(LevenshteinAutomaton, AcceptsExactlyTheKeysWithinTheDistance) {
  struct Case {
    const char* query;
    std::uint32_t d;
    std::vector<const char*> yes, no;
  };
  // Near misses matter most here. At distance 1, "acb" fails because a swap costs two edits, and
  // "xbcx" needs a substitution and an insertion. The empty query at distance 2 takes two accented
  // letters, four bytes in all, which shows that characters are counted and not bytes.
  const Case cases[] = {
      {"abc", 0, {"abc"}, {"ab", "abcd", "abd", ""}},
      {"abc", 1, {"abc", "ab", "bc", "abcd", "abd", "xbc"}, {"acb", "a", "xbcx", "abcde"}},
      {"", 2, {"", "a", "xy", "\xc3\xa9\xc3\xa9"}, {"abc"}},
      {"\xc3\xa9", 1, {"a", "z", "", "\xc3\xa8", "\xe2\x82\xac"}, {"ab"}},
      // A query character must not block another one that shares its leading byte.
      {"caf\xc3\xa9", 1, {"caf\xc3\xa8", "cafe", "caf", "caf\xc3\xa9s"}, {"cof\xc3\xa8"}},
      {"\xc3\xa9\xc3\xa8",
       1,
       {"\xc3\xa8\xc3\xa8", "\xc3\xa9\xc3\xa9", "\xc3\xa9"},
       {"\xc3\xa8\xc3\xa9"}},
      {"\xe2\x82\xac", 0, {"\xe2\x82\xac"}, {"\xe2\x82\xad", "\xe2\x83\xac"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const LevenshteinAutomaton aut = make(c.query, c.d);
    for (const char* k : c.yes) EXPECT_TRUE(accepts(aut, k)) << k;
    for (const char* k : c.no) EXPECT_FALSE(accepts(aut, k)) << k;
  }
}

// The largest 32-bit distance plus one is 0 in 32 bits, so a cap computed at that width would be
// lost.
TEST(LevenshteinAutomaton, DistanceAtTheTopOfItsRangeDoesNotWrap) {
  // With a wrapping cap every row would look unreachable and nothing would match; here
  // the construction runs into the state limit instead.
  auto aut = LevenshteinAutomaton::create("a", ~std::uint32_t{0});
  ASSERT_FALSE(aut.has_value());
  EXPECT_EQ(aut.error().to_string(), "Levenshtein automaton exceeds size limit of 10000 states");
}

TEST(LevenshteinAutomaton, LongDistancesCountEveryEditOnBothSidesOfTheByteRows) {
  // Rows are kept in bytes below a distance of 255 and in 64 bits above it; a failed build
  // first leaves its working arrays to the next.
  ASSERT_FALSE(LevenshteinAutomaton::create("abcdefghijklmnopqrstuvwxyz", 6).has_value());
  // The distance from "ab" to d letters x is d for every d of 2 or more, so d of them are just
  // inside and d + 1 just outside. With "a" in front, the a matches for free and the remaining "b"
  // against the x's again costs their number. A count that stuck at the edge of a row type would
  // show up in one of these four keys.
  for (const std::uint32_t d : {2u, 253u, 254u, 255u, 300u}) {
    SCOPED_TRACE(d);
    const LevenshteinAutomaton aut = make("ab", d);
    EXPECT_TRUE(accepts(aut, std::string(d, 'x')));
    EXPECT_TRUE(accepts(aut, "a" + std::string(d, 'x')));
    EXPECT_FALSE(accepts(aut, std::string(d + 1, 'x')));
    EXPECT_FALSE(accepts(aut, "a" + std::string(d + 1, 'x')));
  }
}

TEST(LevenshteinAutomaton, TooManyStatesNamesTheLimit) {
  auto aut = LevenshteinAutomaton::create("abcdefghijklmnopqrstuvwxyz", 6);
  ASSERT_FALSE(aut.has_value());
  EXPECT_EQ(aut.error().limit(), 10000u);
}

std::vector<std::string> word_list() {
  std::vector<std::string> words;
  std::ifstream in("/usr/share/dict/words");
  std::string line;
  for (int i = 0; std::getline(in, line); ++i) {
    if (i % 23 == 0) words.push_back(line);
  }
  // Non-ASCII words, some sharing leading bytes.
  for (const char* w : {"caf\xc3\xa9", "caf\xc3\xa8", "cafe", "na\xc3\xafve", "\xc3\xa9t\xc3\xa9",
                        "\xc3\xa8te", "\xe2\x82\xac", "\xe2\x82\xacuro",
                        "stra\xc3\x9f"
                        "e",
                        "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81x", "\xc3\xa9", "a", "", "ab"}) {
    words.emplace_back(w);
  }
  // Byte order without duplicates: words are added to the builder in this order, and the
  // brute-force results inherit it for the comparison with the stream.
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

TEST(LevenshteinAutomaton, StreamsAgreeWithBruteForceEditDistance) {
  const std::vector<std::string> words = word_list();
  ASSERT_GT(words.size(), 100u);
  auto builder = FstBuilder::in_memory();
  ASSERT_THAT(builder, IsOk());
  for (const std::string& w : words) ASSERT_THAT(builder->add(w), IsOk());
  auto image = FstImage::open(*std::move(*builder).finish_to_bytes());
  ASSERT_THAT(image, IsOk());

  // These cover a shared leading byte, a three-byte and a four-byte character, the empty query,
  // and "strasse", which is two edits from its form with the sharp s.
  std::vector<std::string> queries = {
      "caf\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac", "", "\xf0\x9f\x98\x80", "strasse", "x"};
  std::mt19937 rng(3);
  for (int i = 0; i < 25; ++i) queries.push_back(words[rng() % words.size()]);
  for (const std::string& q : queries) {
    for (std::uint32_t d : {0u, 1u, 2u}) {
      SCOPED_TRACE(q + " within " + std::to_string(d));
      auto aut = LevenshteinAutomaton::create(q, d);
      if (!aut) continue;  // a long word at distance 2 may exceed the state limit
      const auto qs = decode_utf8_lossy(q);
      std::vector<std::string> want;
      // Scanning the sorted list keeps the expected keys in the order in which the stream must
      // return them.
      for (const std::string& w : words) {
        if (distance(qs, decode_utf8_lossy(w)) <= d) want.push_back(w);
      }
      auto stream = FstStream::create(*image, *aut);
      ASSERT_THAT(stream, IsOk());
      auto got = stream->collect_strings();
      ASSERT_THAT(got, IsOk());
      std::vector<std::string> keys;
      for (const auto& [k, v] : *got) keys.push_back(k);
      EXPECT_EQ(keys, want);
    }
  }
}

// Generated dictionaries over a small alphabet (so that nodes are wide and keys close to each
// other) mixing ASCII with two-, three- and four-byte characters, some sharing their leading
// bytes; queries are dictionary words with a few edits, and other generated words.
TEST(LevenshteinAutomaton, GeneratedWordsAgreeWithEditDistance) {
  // The eleven ASCII letters must stay first, since the word generator below draws from them by
  // index. Among the others, three share the byte C3, two share E2 82, and the last two differ
  // only in their fourth byte.
  const std::vector<std::string> alphabet = {
      "a", "b", "c", "d", "e", "n", "o", "r", "s", "t", "z", "\xc3\xa9", "\xc3\xa8", "\xc3\xb1",
      "\xc4\x81", "\xe2\x82\xac", "\xe2\x82\xad", "\xe3\x81\x82", "\xf0\x9f\x98\x80",
      "\xf0\x9f\x98\x81"};
  std::mt19937 rng(11);
  auto letter = [&] { return alphabet[rng() % alphabet.size()]; };
  // The length is counted in characters, from 0 to max_len, so the result may be empty and may
  // take up to four times as many bytes.
  auto word = [&](std::size_t max_len) {
    std::string w;
    const std::size_t n = rng() % (max_len + 1);
    for (std::size_t i = 0; i < n; ++i) w += letter();
    return w;
  };
  for (int round = 0; round < 6; ++round) {
    // The set removes duplicates and leaves the words in byte order.
    std::set<std::string> unique;
    // Mostly ASCII words, so that the automaton's restricted states meet wide nodes.
    for (int i = 0; i < 1500; ++i) {
      std::string w;
      const std::size_t n = 1 + rng() % 8;
      // One draw in four uses the whole alphabet, where 9 of 20 entries are not ASCII, so about 11
      // characters in 100 are multi-byte.
      for (std::size_t k = 0; k < n; ++k) w += rng() % 4 == 0 ? letter() : alphabet[rng() % 11];
      unique.insert(w);
    }
    for (int i = 0; i < 300; ++i) unique.insert(word(6));
    const std::vector<std::string> words(unique.begin(), unique.end());
    auto builder = FstBuilder::in_memory();
    ASSERT_THAT(builder, IsOk());
    for (const std::string& w : words) ASSERT_THAT(builder->add(w), IsOk());
    auto image = FstImage::open(*std::move(*builder).finish_to_bytes());
    ASSERT_THAT(image, IsOk());

    // The last two are not valid UTF-8: one starts with a byte that cannot occur, the other ends
    // inside a two-byte character. Each such byte counts as one U+FFFD, in the automaton as in the
    // expected distances.
    std::vector<std::string> queries = {word(4), word(9), "", "\xff" + letter(), letter() + "\xc3"};
    for (int i = 0; i < 12; ++i) {
      // Edits are made on scalar values, so that they replace or remove whole characters and never
      // leave a broken encoding.
      auto q = decode_utf8_lossy(words[rng() % words.size()]);
      std::vector<std::uint32_t> chars = q;
      for (int e = static_cast<int>(rng() % 3); e > 0; --e) {
        const auto c = decode_utf8_lossy(letter())[0];
        // Below the size for a non-empty query, so erasing and replacing stay in range. When the
        // query is empty, 0 is still a valid place to insert, and the other two cases do nothing.
        const std::size_t at = chars.empty() ? 0 : rng() % chars.size();
        switch (rng() % 3) {
          case 0: chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(at), c); break;
          case 1: if (!chars.empty()) chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(at)); break;
          default: if (!chars.empty()) chars[at] = c;
        }
      }
      std::string text;
      for (std::uint32_t c : chars) {
        std::uint8_t enc[4];
        // The buffer is filled while the arguments are evaluated, before append reads it, so their
        // order does not matter.
        text.append(reinterpret_cast<const char*>(enc), encode_utf8(c, enc));
      }
      queries.push_back(text);
    }
    for (const std::string& q : queries) {
      const auto qs = decode_utf8_lossy(q);
      for (std::uint32_t d : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(q + " within " + std::to_string(d));
        auto aut = LevenshteinAutomaton::create(q, d);
        if (!aut) continue;
        std::vector<std::string> want;
        for (const std::string& w : words) {
          if (distance(qs, decode_utf8_lossy(w)) <= d) want.push_back(w);
        }
        auto stream = FstStream::create(*image, *aut);
        ASSERT_THAT(stream, IsOk());
        auto got = stream->collect();
        ASSERT_THAT(got, IsOk());
        std::vector<std::string> keys;
        for (const auto& [k, v] : *got) keys.push_back(k);
        ASSERT_EQ(keys, want);
      }
    }
  }
}

// A state's live bytes are exactly the bytes that do not lead to the dead state.
TEST(LevenshteinAutomaton, LiveBytesListEveryByteThatGoesOn) {
  // The third query has two characters that differ only in their last byte, so states inside them
  // can have several bytes going on.
  for (const char* q : {"abcab", "caf\xc3\xa9", "\xe2\x82\xac\xe2\x82\xad", "x"}) {
    for (std::uint32_t d : {0u, 1u, 2u}) {
      const LevenshteinAutomaton aut = make(q, d);
      std::size_t listed = 0;
      for (AutomatonState s = 0; s < aut.state_count(); ++s) {
        std::vector<std::uint8_t> live;
        // Bytes are tried in ascending order, and the comparison below therefore also requires the
        // automaton's list to be ascending.
        for (unsigned b = 0; b < 256; ++b) {
          if (aut.can_match(aut.accept(s, static_cast<std::uint8_t>(b)))) {
            live.push_back(static_cast<std::uint8_t>(b));
          }
        }
        const auto few = aut.live_bytes(s);
        // No list is an allowed answer only for a state with more than kFewBytes live bytes; an
        // empty list is different and says that nothing goes on.
        if (!few) {
          EXPECT_GT(live.size(), LevenshteinAutomaton::kFewBytes);
          continue;
        }
        ++listed;
        EXPECT_EQ(std::vector<std::uint8_t>(few->begin(), few->end()), live) << q << " " << s;
      }
      // At distance 0 only the query itself is accepted, so a state has one byte going on, or none
      // after the last, and must always be listed.
      if (d == 0) {
        EXPECT_EQ(listed, aut.state_count()) << q;
      }
    }
  }
}

}  // namespace
}  // namespace vimo::transducer
