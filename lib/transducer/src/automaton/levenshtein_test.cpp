#include "lib/transducer/src/automaton/levenshtein.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/transducer/src/raw/build.h"
#include "lib/transducer/src/raw/fst.h"
#include "lib/transducer/src/raw/stream.h"
#include "tests/support/result_matchers.h"

namespace vimo::transducer {
namespace {

using ::testing::ElementsAre;
using vimo::testing::IsOk;

bool accepts(const Automaton& aut, std::string_view key) {
  AutomatonState s = aut.start();
  for (char c : key) s = aut.accept(s, static_cast<std::uint8_t>(c));
  return aut.is_match(s);
}

LevenshteinAutomaton make(std::string_view query, std::uint32_t d) {
  auto aut = LevenshteinAutomaton::create(query, d);
  EXPECT_THAT(aut, IsOk());
  return *std::move(aut);
}

// Plain edit distance over scalar values.
std::uint64_t distance(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::vector<std::uint64_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::uint64_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::uint64_t up = row[j];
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

TEST(LevenshteinAutomaton, DistanceAtTheTopOfItsRangeDoesNotWrap) {
  // With a wrapping cap every row would look unreachable and nothing would match; here
  // the construction runs into the state limit instead.
  auto aut = LevenshteinAutomaton::create("a", ~std::uint32_t{0});
  ASSERT_FALSE(aut.has_value());
  EXPECT_EQ(aut.error().to_string(), "Levenshtein automaton exceeds size limit of 10000 states");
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

}  // namespace
}  // namespace vimo::transducer
