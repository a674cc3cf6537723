/*
 * Drives RegexAutomaton from pattern text to verdict, both by stepping it byte by byte over single
 * keys and by streaming it over a whole dictionary. Tables pair patterns with keys they must take
 * or refuse, and others pair patterns with the exact error text, so a reworded message breaks a
 * test. The limit tests sit on both sides of each boundary. The last test builds a dictionary from
 * generated keys and takes RE2's answers as the truth.
 */
#include "lib/transducer_regex/src/dfa.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "lib/transducer/src/raw/build.h"
#include "lib/transducer/src/raw/fst.h"
#include "lib/transducer/src/raw/stream.h"
#include "tests/support/result_matchers.h"

namespace vimo::transducer_regex {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vimo::testing::IsOk;

// Needs no early exit: once dead, accept() keeps returning the dead state and is_match() is false
// for it. An empty key asks about the start state itself.
bool accepts(const RegexAutomaton& aut, std::string_view key) {
  AutomatonState s = aut.start();
  for (char c : key) s = aut.accept(s, static_cast<std::uint8_t>(c));
  return aut.is_match(s);
}

TEST(RegexAutomaton, MatchesWholeKeys) {
  struct Case {
    const char* pattern;
    std::vector<const char*> yes, no;
  };
  // Some literals are split because a hex escape takes every hex digit after it: "\x9f" and "e"
  // written together would read as one escape. "strasse" must fail since folding keeps only single
  // characters, not the "ss" that sharp s also folds to.
  const Case cases[] = {
      {"ab.*", {"ab", "abc"}, {"a", "b"}},
      {"b", {"b"}, {"ab", "ba", ""}},
      {"a{2,3}", {"aa", "aaa"}, {"a", "aaaa"}},
      {"", {""}, {"a"}},
      {"(?i)ab", {"ab", "AB", "aB", "Ab"}, {"abc"}},
      {"(?i)stra\xc3\x9f"
       "e",
       {"STRA\xe1\xba\x9e"
        "E",
        "stra\xc3\x9f"
        "e"},
       {"strasse"}},
      {"caf[\xc3\xa9\xc3\xa8]", {"caf\xc3\xa9", "caf\xc3\xa8"}, {"cafe", "caf\xc3\xaa"}},
      {"\\p{Greek}+", {"\xce\xb1\xce\xb2"}, {"ab"}},
      {"[^a]", {"b", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}, {"a", ""}},
      {"\\d\\w", {"1a", "\xd9\xa3\xc3\xa9"}, {"a1"}},
      {"[[:digit:]x]+", {"1x2"}, {"y"}},
      {"(?x) a b # comment", {"ab"}, {"a b"}},
      {"[^\\x00-\\x{10FFFF}]", {}, {"", "a"}},
      {".", {"a"}, {"\n"}},
      {"(?s).", {"\n"}, {""}},
      {"\\w+\\w+",
       {"ab", "caf\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87", "a_1"},
       {"a", "\xe4\xb8\xad", "a b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto aut = RegexAutomaton::create(c.pattern);
    ASSERT_THAT(aut, IsOk());
    for (const char* k : c.yes) EXPECT_TRUE(accepts(*aut, k)) << k;
    for (const char* k : c.no) EXPECT_FALSE(accepts(*aut, k)) << k;
  }
}

TEST(RegexAutomaton, RefusesWhatADictionaryWalkCannotDo) {
  struct Case {
    const char* pattern;
    const char* text;
  };
  // These all parse; the refusal comes from compiling the nodes the parser left for them. "(?U)a+"
  // is refused with no '?' in sight because U swaps greediness, which makes a plain '+' lazy.
  const Case cases[] = {
      {"^ab", "Empty match operators are not allowed (hopefully temporary)."},
      {"ab$", "Empty match operators are not allowed (hopefully temporary)."},
      {"a\\b", "Word boundary operators are not allowed."},
      {"a+?", "Lazy repetition operators such as '+?' are not allowed."},
      {"(?U)a+", "Lazy repetition operators such as '+?' are not allowed."},
      {"(?-u).", "Byte literals are not allowed."},
      {"(?-u)\\xff", "Byte literals are not allowed."},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(RegexAutomaton::create(c.pattern), vimo::testing::IsErrorWithText(c.text))
        << c.pattern;
  }
}

TEST(RegexAutomaton, SyntaxErrorsNameTheirPlace) {
  for (const char* pattern : {"(ab", "ab)", "[ab", "*a", "a{3,2}", "\\q", "\\p{Nope}", "a{x}"}) {
    auto aut = RegexAutomaton::create(pattern);
    ASSERT_FALSE(aut.has_value()) << pattern;
    ASSERT_TRUE(aut.error().is<RegexAutomatonError::Syntax>()) << pattern;
    EXPECT_THAT(aut.error().to_string(), StartsWith("Error parsing regex near '")) << pattern;
    EXPECT_THAT(aut.error().to_string(), HasSubstr("' at character offset ")) << pattern;
  }
  // Two characters of two bytes each stand before the stray ')', so offset 2 shows that places
  // count characters; bytes would give 4.
  auto offset = RegexAutomaton::create("\xc3\xa9\xc3\xa9)");
  EXPECT_THAT(offset.error().to_string(), HasSubstr("at character offset 2:"));
}

TEST(RegexAutomaton, DeepNestingIsRefusedNotRecursed) {
  // One pattern for each way to nest: groups, classes, and repetitions stacked on one item. The
  // last never recurses in the parser and needs its own count.
  for (const std::string& pattern : {std::string(100000, '(') + "a" + std::string(100000, ')'),
                                     std::string(100000, '['), "a" + std::string(100000, '*')}) {
    auto aut = RegexAutomaton::create(pattern);
    ASSERT_FALSE(aut.has_value());
    EXPECT_THAT(aut.error().to_string(), StartsWith("Error parsing regex: "));
  }
  EXPECT_THAT(RegexAutomaton::create(std::string(200, '(') + "a" + std::string(200, ')')), IsOk());
}

TEST(RegexAutomaton, StateAndSizeLimits) {
  // "a{999}" needs a state for each count of 'a' read, 0 to 999, which is exactly 1000; one more
  // repetition goes over.
  auto fits = RegexAutomaton::create("a{999}");
  ASSERT_THAT(fits, IsOk());
  EXPECT_EQ(fits->state_count(), 1000u);
  EXPECT_THAT(RegexAutomaton::create("a{1000}"),
              vimo::testing::IsErrorWithText("Compiled regex exceeds size limit of 1000 states"));
  // 436907 single-byte literals take 10485768 bytes, just over the limit.
  EXPECT_THAT(RegexAutomaton::create("a{436906}"),
              vimo::testing::IsErrorWithText("Compiled regex exceeds size limit of 1000 states"));
  // 436906 copies at 24 bytes are 10485744, under 10485760, so the case above gets as far as the
  // state cap. One more copy is refused before any state is built.
  EXPECT_THAT(
      RegexAutomaton::create("a{436907}"),
      vimo::testing::IsErrorWithText("Compiled regex exceeds size limit of 10485760 bytes"));
  EXPECT_THAT(
      RegexAutomaton::create("(a{1000}){1000000}"),
      vimo::testing::IsErrorWithText("Compiled regex exceeds size limit of 10485760 bytes"));
}

TEST(RegexAutomaton, StopCheckEndsTheConstruction) {
  int asked = 0;
  // The check is asked once per state taken from the work list, so the pattern must have at least
  // three states for the third call to happen.
  const RegexAutomaton::StopCheck stop_at_third = [&] { return ++asked >= 3; };
  EXPECT_THAT(RegexAutomaton::create("\\w+\\w+", &stop_at_third),
              vimo::testing::IsErrorWithText("Building the regex automaton was stopped."));
  EXPECT_EQ(asked, 3);
  const RegexAutomaton::StopCheck never = [] { return false; };
  EXPECT_THAT(RegexAutomaton::create("a{999}", &never), IsOk());
}

// Random strings over a small alphabet with a few multi-byte characters.
std::vector<std::string> generated_keys() {
  const std::vector<std::string> alphabet = {"a", "b", "c",        "A",        "x",
                                             "1", "-", "\xc3\xa9", "\xc3\x89", "\xe2\x82\xac"};
  // A fixed seed with plain remainders gives the same keys on every platform; the standard fixes
  // the output of mt19937 but not that of its distributions.
  std::mt19937 rng(5);
  std::vector<std::string> keys = {""};
  for (int i = 0; i < 3000; ++i) {
    std::string k;
    for (int n = static_cast<int>(rng() % 6); n > 0; --n) k += alphabet[rng() % alphabet.size()];
    keys.push_back(k);
  }
  // `want` is filtered from this list in order and compared with the stream's output as a
  // sequence, so order and duplicates matter.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

TEST(RegexAutomaton, StreamsAgreeWithRe2) {
  const std::vector<std::string> keys = generated_keys();
  auto builder = transducer::FstBuilder::in_memory();
  ASSERT_THAT(builder, IsOk());
  for (const std::string& k : keys) ASSERT_THAT(builder->add(k), IsOk());
  auto image = transducer::FstImage::open(*std::move(*builder).finish_to_bytes());
  ASSERT_THAT(image, IsOk());
  // Keep to syntax both engines read alike. \d and \w, for example, cover Unicode here but only
  // ASCII in RE2.
  const char* patterns[] = {
      "a*",
      "(a|b)+c?",
      "[a-c]{2}",
      "[^a]*",
      ".*\xe2\x82\xac.*",
      "(?i)a\xc3\xa9",
      "(?i)[a-c]+",
      "x{1,3}-?",
      "(ab|abc|b)*",
      "[[:upper:]1]+.",
      "\xc3\xa9?\xc3\x89?",
      "(?:a{0,2}b){2,}",
      "[a\\-x]+",
      "\\x{20AC}|1",
      "((a|x)(b|1))?c*",
      ".",
      "..?.?",
      "[\xc3\xa0-\xc3\xbf]+",
      "[a-x]+[^1]+",
      "[^b]+[\xc3\x80-\xe2\x82\xac]*",
  };
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    auto aut = RegexAutomaton::create(pattern);
    ASSERT_THAT(aut, IsOk());
    // No generated key holds a newline, so letting RE2's dot match one changes no verdict.
    RE2 oracle(std::string("(?s:") + pattern + ")");
    ASSERT_TRUE(oracle.ok()) << oracle.error();
    std::vector<std::string> want;
    for (const std::string& k : keys) {
      if (RE2::FullMatch(k, oracle)) want.push_back(k);
    }
    auto stream = transducer::FstStream::create(*image, *aut);
    ASSERT_THAT(stream, IsOk());
    auto got = stream->collect();
    ASSERT_THAT(got, IsOk());
    std::vector<std::string> got_keys;
    for (const auto& [k, v] : *got) got_keys.push_back(k);
    EXPECT_EQ(got_keys, want);
  }
}

}  // namespace
}  // namespace vimo::transducer_regex
