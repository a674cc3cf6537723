/*
 * Tests the term filters and wildcard matcher on terms held in memory, and the term dictionary on
 * in-memory file systems. The filter tests feed a stream built by words into a filter and drain it
 * with kept. The dictionary tests write an image first and then open it, look terms up and walk
 * it, or damage it, to see which kind of error comes back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/engine/src/dictionary/term_dictionary.h"
#include "lib/engine/src/dictionary/term_filters.h"
#include "lib/engine/src/kvstore/fault_file_system.h"
#include "lib/engine/src/kvstore/mem_file_system.h"
#include "tests/support/result_matchers.h"

namespace vimo::engine {
namespace {

using ::testing::ElementsAre;
using ::vimo::testing::IsOk;
using ::vimo::testing::IsOkAndHolds;

// Drains the filter and keeps its output order, so the tests check order as well as content.
std::vector<std::string> kept(auto filter) {
  std::vector<std::string> out;
  while (auto e = filter.next()) out.push_back(e->term);
  return out;
}

// Gives each term its position as value and does not sort, so a test may pass terms out of byte
// order.
TermStream words(std::vector<std::string> terms) {
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  for (std::size_t i = 0; i < terms.size(); ++i) entries.emplace_back(terms[i], i);
  return term_stream_over(std::move(entries));
}

TEST(TermFilters, SuffixIsByteWise) {
  // "ING" differs in its bytes, and "inge" contains the suffix but does not end with it.
  EXPECT_THAT(kept(filter_terms_by_suffix(words({"ING", "inge", "ing", "running"}), "ing")),
              ElementsAre("ing", "running"));
  // An empty suffix keeps every term, the empty one included.
  EXPECT_THAT(kept(filter_terms_by_suffix(words({"", "a"}), "")), ElementsAre("", "a"));
}

TEST(TermFilters, WildcardMatchesWholeTerms) {
  struct Case {
    const char* pattern;
    const char* term;
    bool exact;
    bool insensitive;
  };
  // The two flags are the expected results with and without regard to case. "?" stands for one
  // character, not one byte: it takes "é", two bytes in UTF-8, but not "ab". "*ab" on "aab" needs
  // a second try, with the star taking the first "a". "ß" does not match "SS" even when case is
  // ignored.
  const Case cases[] = {
      {"c?t", "cat", true, true},     {"c?t", "ct", false, false},    {"c?t", "cart", false, false},
      {"c*t", "ct", true, true},      {"c*t", "cart", true, true},    {"*at", "at", true, true},
      {"a*b*c", "aXbYc", true, true}, {"a*b*c", "acb", false, false}, {"", "", true, true},
      {"", "a", false, false},        {"*", "", true, true},          {"Cat", "cat", false, true},
      {"Cat", "CAT", false, true},    {"?", "é", true, true},         {"?", "ab", false, false},
      {"a*", "a*", true, true},       {"*ab", "aab", true, true},     {"ß", "SS", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.term), c.exact) << c.pattern << " " << c.term;
    EXPECT_EQ(wildcard_match(c.pattern, c.term, CaseMode::Insensitive), c.insensitive)
        << c.pattern << " " << c.term;
  }
  EXPECT_EQ(collapse_wildcard_stars("a**b***"), "a*b*");
  // Long runs backtrack only to the latest star: no blow-up.
  EXPECT_FALSE(wildcard_match("*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

TEST(TermDictionary, WritesOpensAndWalks) {
  MemFileSystem fs;
  ASSERT_THAT(fs.create_dir_all("/d"), IsOk());
  ASSERT_THAT(write_term_dictionary(fs, "/d/0.term_dictionary",
                                    {{"apple", 0}, {"apply", 1}, {"banana", 2}}),
              IsOk());
  auto dict = TermDictionary::open(fs, "/d/0.term_dictionary");
  ASSERT_THAT(dict, IsOk());
  EXPECT_THAT(dict->get("apply"), IsOkAndHolds(std::optional<std::uint64_t>(1)));
  // A mere prefix of stored terms is not a term: the lookup succeeds and finds nothing.
  EXPECT_THAT(dict->get("appl"), IsOkAndHolds(std::nullopt));
  std::vector<std::string> seen;
  ASSERT_THAT(dict->for_each(transducer::PrefixAutomaton("app"),
                             [&](std::string_view term, std::uint64_t) -> Result<void> {
                               seen.emplace_back(term);
                               return {};
                             }),
              IsOk());
  // "banana" is left out by the automaton, and the visits come in byte order.
  EXPECT_THAT(seen, ElementsAre("apple", "apply"));
}

TEST(TermDictionary, RefusesADamagedImageAndMissingFiles) {
  MemFileSystem fs;
  ASSERT_THAT(fs.create_dir_all("/d"), IsOk());
  ASSERT_THAT(write_term_dictionary(fs, "/d/t", {{"apple", 0}, {"banana", 1}}), IsOk());
  std::string bytes = *fs.contents("/d/t");
  // XOR with a nonzero value always changes the byte, so the image differs from the one that was
  // checksummed.
  bytes[bytes.size() / 2] ^= 0x5A;
  fs.set_contents("/d/t", bytes);
  auto damaged = TermDictionary::open(fs, "/d/t");
  ASSERT_FALSE(damaged.has_value());
  EXPECT_TRUE(damaged.error().is<Error::FstError>());

  auto missing = TermDictionary::open(fs, "/d/none");
  ASSERT_FALSE(missing.has_value());
  // A missing file is an I/O error, which callers can tell apart from the damaged image above.
  EXPECT_TRUE(missing.error().is<Error::IOError>());
  EXPECT_FALSE(fs.contents("/d/none").has_value());  // reading created nothing
}

TEST(TermDictionary, AFailedWriteReportsTheFileSystemsError) {
  MemFileSystem mem;
  FaultFileSystem fs(mem);
  ASSERT_THAT(fs.create_dir_all("/d"), IsOk());
  // Set after the directory is made, so the fault is left for the dictionary's own write.
  fs.fail_write(1);
  auto written = write_term_dictionary(fs, "/d/t", {{"apple", 0}});
  ASSERT_FALSE(written.has_value());
  // The error must still be the file system's kind after passing through the transducer's builder.
  EXPECT_TRUE(written.error().is<Error::IOError>());
}

}  // namespace
}  // namespace vimo::engine
