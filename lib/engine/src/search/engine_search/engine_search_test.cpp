/*
 * Tests the engine end to end on temporary directories: documents are created, flushed and
 * searched through JSON requests, and the keys, scores, totals, errors and explanation lines are
 * compared. Most tests share one corpus of five small documents, written by add_documents into an
 * empty store, so their ids run from 0 to 4 and the expected keys can be worked out by hand.
 * check_searches holds the checks that must give the same answers on a fresh engine, a reopened
 * one and one with another budget. The SearchBudget tests work on the budget scopes directly,
 * without an engine, and measure the thread's processor time. One larger random corpus compares
 * searches that may skip reading scores with explained ones that read them.
 */
#include "lib/engine/src/search/engine_search/engine.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include <time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"
#include "tests/support/temp_dir.h"

namespace vimo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using ::vimo::testing::IsErrorWithText;
using ::vimo::testing::IsOk;

Property prop(FieldType type, bool index = true) {
  return PropertyBuilder(type, index, true).build();
}

// One field for each case the searches tell apart: indexed text, numbers and a boolean, a keyword
// field without an implementation, a text field left out of the index, and an object member
// registered under its dotted path. There is no freeze call here because set_schema does that.
Schema app_schema() {
  Schema schema;
  EXPECT_TRUE(schema.add_property("title", prop(FieldType::Text)));
  EXPECT_TRUE(schema.add_property("year", prop(FieldType::Integer)));
  EXPECT_TRUE(schema.add_property("installed", prop(FieldType::Boolean)));
  EXPECT_TRUE(schema.add_property("note", prop(FieldType::Keyword)));        // no implementation
  EXPECT_TRUE(schema.add_property("hidden", prop(FieldType::Text, false)));  // not indexed
  EXPECT_TRUE(schema.add_property("meta.rank", prop(FieldType::BigInt)));
  return schema;
}

// Serves for a new directory and for one that already holds an index. A function returning a value
// cannot use ASSERT macros, so a failure is recorded with EXPECT and nullptr is returned; callers
// must check for it before using the engine.
std::unique_ptr<Engine> open_engine(const std::filesystem::path& root, SearchBudget budget = {}) {
  auto store = DiskStore::create(root);
  EXPECT_THAT(store, IsOk());
  if (!store) return nullptr;
  auto engine = EngineBuilder()
                    .set_schema(app_schema())
                    .set_document_store(std::shared_ptr<DiskStore>(std::move(*store)))
                    .set_search_budget(budget)
                    .build();
  EXPECT_THAT(engine, IsOk());
  return engine ? std::move(*engine) : nullptr;
}

IndexDocument doc(std::string key, std::string title, std::int32_t year, bool installed) {
  IndexDocument d;
  d.key = std::move(key);
  d.fields["title"] = FieldValue::text(std::move(title));
  d.fields["year"] = FieldValue::integer(year);
  d.fields["installed"] = FieldValue::boolean(installed);
  // Set on each document, so that a search on this field comes back empty because the field is not
  // indexed and not because the word is missing.
  d.fields["hidden"] = FieldValue::text("secret words");
  return d;
}

// Needs an empty store, since the ids are expected to start at 0: a is 0, b is 1, up to e at 4. A
// failed ASSERT leaves only this helper, not the calling test. Nothing is flushed here, so callers
// flush before they search.
void add_documents(Engine& engine) {
  const IndexDocument docs[] = {
      doc("a", "quick brown fox", 2001, true),
      doc("b", "quick fox jumps quick", 1999, false),
      doc("c", "lazy dog", 2010, true),
      doc("d", "brown dog quick", 2005, false),
      doc("e", "fox", 2020, true),
  };
  std::uint32_t expected = 0;
  // Taken by copy because the fourth document is changed below while the array is const.
  for (IndexDocument d : docs) {
    // This is document d, the only one with meta.rank and note. The zzz field is not in the schema
    // and must not make create fail.
    if (expected == 3) {
      d.fields["zzz"] = FieldValue::text("kept only in the source");
      d.fields["meta"] = FieldValue::object({{"rank", FieldValue::big_int(7)}});
      d.fields["note"] = FieldValue::text("n");
    }
    auto id = engine.create(d);
    ASSERT_THAT(id, IsOk());
    EXPECT_EQ(*id, expected++);
  }
}

// keys and scores run in parallel, in the order the engine returned the hits. total comes from the
// engine's count and can exceed their length when size cuts the list.
struct Found {
  std::vector<std::string> keys;
  std::vector<float> scores;
  std::uint64_t total = 0;
};

// Sends a whole request around the given query object. A failing search records a test failure and
// gives an empty Found, so callers that index into keys or scores should check the size first.
Found search(Engine& engine, const std::string& query, int size = 10) {
  const std::string request =
      R"({"query": )" + query + R"(, "size": )" + std::to_string(size) + "}";
  auto result = engine_search(engine, request, "t1");
  EXPECT_THAT(result, IsOk()) << request;
  Found found;
  if (!result) return found;
  found.total = result->total_hits;
  if (result->hits) {
    for (const auto& d : *result->hits) {
      found.keys.push_back(d.key.value_or("?"));
      // A missing score becomes -1, which the 0.0 and 1.0 checks would not accept.
      found.scores.push_back(d.score.value_or(-1.0f));
    }
  }
  // With std::greater this accepts equal neighbours and refuses a rise, so each search made
  // through this helper also checks the rank order.
  EXPECT_TRUE(std::is_sorted(found.scores.begin(), found.scores.end(), std::greater<>()));
  return found;
}

// Works on its own copy. Used where the ranking among the hits is not part of what a test fixes.
std::vector<std::string> sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Runs the shared checks against an engine holding the five documents.
void check_searches(Engine& engine) {
  // Text: BM25 scores stored at flush; the shorter document with "dog" ranks first.
  auto dog = search(engine, R"({"term": {"title": "dog"}})");
  // Both titles hold "dog" once, but c has two words and d has three.
  EXPECT_THAT(dog.keys, ElementsAre("c", "d"));
  EXPECT_GT(dog.scores[0], dog.scores[1]);
  EXPECT_GT(dog.scores[1], 0.0f);

  auto quick_fox = search(engine, R"({"match": {"title": "quick fox"}})");
  // A match without an operator takes a document holding either word: a, b and d have "quick",
  // while a, b and e have "fox". Only c has neither.
  EXPECT_THAT(sorted(quick_fox.keys), ElementsAre("a", "b", "d", "e"));
  EXPECT_EQ(quick_fox.total, 4u);

  // Top-k: size 2 keeps the two best of four, the total counts all.
  auto top2 = search(engine, R"({"match": {"title": "quick fox"}})", 2);
  EXPECT_EQ(top2.total, 4u);
  ASSERT_EQ(top2.keys.size(), 2u);
  // Compared with the longer run instead of fixed numbers: keeping fewer hits must change neither
  // the order nor the scores of those kept.
  EXPECT_EQ(top2.keys[0], quick_fox.keys[0]);
  EXPECT_EQ(top2.scores[1], quick_fox.scores[1]);

  // Numeric range (scores 0.0), numeric term and boolean term (scores 1.0).
  auto range = search(engine, R"({"range": {"field": "year", "gte": 2000, "lte": 2010}})");
  // Both bounds are inclusive: c has exactly 2010 and is found, next to a with 2001 and d with
  // 2005.
  EXPECT_THAT(sorted(range.keys), ElementsAre("a", "c", "d"));
  EXPECT_THAT(range.scores, ElementsAre(0.0f, 0.0f, 0.0f));
  EXPECT_THAT(search(engine, R"({"term": {"year": 1999}})").keys, ElementsAre("b"));
  auto installed = search(engine, R"({"term": {"installed": true}})");
  EXPECT_THAT(sorted(installed.keys), ElementsAre("a", "c", "e"));
  EXPECT_THAT(installed.scores, ElementsAre(1.0f, 1.0f, 1.0f));
  // A member of an object is indexed under its dotted path.
  EXPECT_THAT(search(engine, R"({"term": {"meta.rank": 7}})").keys, ElementsAre("d"));

  // Bool: must intersects, must_not removes; only must_not starts from every document.
  auto must = search(engine,
                     R"({"bool": {"must": [{"match": {"title": "quick"}},
                                           {"term": {"installed": false}}],
                                  "should": [{"term": {"title": "lazy"}}]}})");
  // A should clause beside a must clause does not restrict: "lazy" occurs only in c, yet b and d
  // are returned.
  EXPECT_THAT(sorted(must.keys), ElementsAre("b", "d"));
  auto should_not = search(engine,
                           R"({"bool": {"should": [{"term": {"title": "fox"}},
                                                   {"term": {"title": "dog"}}],
                                        "must_not": [{"range": {"field": "year", "gte": 2010,
                                                                "lte": 3000}}]}})");
  // The should clauses reach all five documents; the range then removes c with 2010 and e with
  // 2020.
  EXPECT_THAT(sorted(should_not.keys), ElementsAre("a", "b", "d"));
  auto only_not = search(engine, R"({"bool": {"must_not": [{"term": {"installed": true}},
                                                         {"term": {"title": "dog"}}]}})");
  // The first clause removes a, c and e, the second c and d, which leaves b.
  EXPECT_THAT(only_not.keys, ElementsAre("b"));
  // With no positive clause there is no text score; the hit carries the 1.0 of the match_all that
  // the exclusions are taken from.
  EXPECT_THAT(only_not.scores, ElementsAre(1.0f));

  // Query strings are converted before planning; field-qualified and default-field forms.
  EXPECT_THAT(search(engine, R"({"query_string": {"query": "title:dog"}})").keys,
              ElementsAre("c", "d"));
  EXPECT_THAT(sorted(search(engine, R"({"query_string": {"query": "lazy OR jumps",
                                                       "default_field": "title"}})")
                         .keys),
              ElementsAre("b", "c"));

  // Fields that cannot match: unknown, not indexed, indexed without an implementation.
  for (const char* q : {R"({"term": {"nope": "x"}})", R"({"match": {"hidden": "secret"}})",
                        R"({"term": {"note": "n"}})", R"({"match_none": {}})"}) {
    // These must be empty results and not errors: search() itself fails the test on an error.
    // "secret" is in the hidden field of all five documents and "n" in the note of d, so the words
    // do exist in the sources.
    auto none = search(engine, q);
    EXPECT_TRUE(none.keys.empty()) << q;
    EXPECT_EQ(none.total, 0u) << q;
  }
  EXPECT_EQ(search(engine, R"({"match_all": {}})").total, 5u);
}

// Runs the same checks on an engine that has just flushed and on one opened from what it left on
// disk, then writes on with the second.
TEST(EngineSearch, IndexesFlushesReopensAndSearches) {
  vimo::testing::TempDir dir;
  {
    // Lives in an inner scope so that this engine and its store are gone before the same directory
    // is opened again below.
    auto engine = open_engine(dir.path());
    ASSERT_NE(engine, nullptr);
    add_documents(*engine);
    // Nothing is searchable by the field indexes before the flush.
    EXPECT_TRUE(search(*engine, R"({"term": {"title": "dog"}})").keys.empty());
    ASSERT_THAT(engine->flush(), IsOk());
    check_searches(*engine);

    // Calls engine_search directly because Found drops the ids and the source fields checked here.
    auto result = engine_search(*engine, R"({"query": {"term": {"title": "lazy"}}})", "t");
    ASSERT_THAT(result, IsOk());
    ASSERT_TRUE(result->hits);
    const IndexDocument& c = result->hits->front();
    // Ids count from 0 in the order of creation, so the third document has id 2.
    EXPECT_EQ(c.id, 2u);
    EXPECT_EQ(c.fields.at("title"), FieldValue::text("lazy dog"));
    EXPECT_EQ(c.fields.at("year"), FieldValue::big_int(2010));  // sources read back as JSON
    EXPECT_EQ(c.fields.at("installed"), FieldValue::boolean(true));
  }
  // The directory layout: key-value stores and one directory per indexed field.
  for (const char* path :
       {"doc_store/data.bin", "id_store/id_to_key/meta.bin", "id_store/key_to_id/.lock"})
    EXPECT_TRUE(std::filesystem::exists(dir / path)) << path;

  // Everything comes back from disk, and writing goes on after the last document.
  auto engine = open_engine(dir.path());
  ASSERT_NE(engine, nullptr);
  check_searches(*engine);
  auto id = engine->create(doc("f", "dog days", 2011, true));
  ASSERT_THAT(id, IsOk());
  // The five documents on disk hold ids 0 to 4, so the numbering must go on at 5 after the
  // reopening.
  EXPECT_EQ(*id, 5u);
  // Key a was written by the first engine, so the duplicate has to be found in the reopened store.
  EXPECT_THAT(engine->create(doc("a", "again", 1, true)), IsErrorWithText(HasSubstr("Key [a]")));
  ASSERT_THAT(engine->flush(), IsOk());
  EXPECT_THAT(sorted(search(*engine, R"({"term": {"title": "dog"}})").keys),
              ElementsAre("c", "d", "f"));
  // c comes from the index written before the reopening and f from the new flush; one range must
  // cover both. e with 2020 lies outside.
  EXPECT_THAT(
      sorted(search(*engine, R"({"range": {"field": "year", "gte": 2010, "lte": 2011}})").keys),
      ElementsAre("c", "f"));
}

// A search that runs out of its time stops with a clear error, whatever stage it is in
// (building a pattern's automaton, walking the dictionary, draining the hits), and leaves the
// engine as it was.
TEST(EngineSearch, SearchesStopWhenTheirTimeIsUp) {
  vimo::testing::TempDir dir;
  {
    // A budget of zero is used up as soon as a search starts. Creating and flushing must still
    // work, since only engine_search opens a budget scope.
    auto engine = open_engine(dir.path(), SearchBudget{.time = std::chrono::nanoseconds(0)});
    ASSERT_NE(engine, nullptr);
    add_documents(*engine);
    ASSERT_THAT(engine->flush(), IsOk());
    for (const char* query : {R"({"regexp": {"title": "\\w+\\w+"}})",
                              R"({"fuzzy": {"title": {"value": "quikc", "fuzziness": 2}}})",
                              R"({"prefix": {"title": "q"}})", R"({"match_all": {}})"}) {
      // MatchesRegex has to match the whole text; only the number of milliseconds is left open
      // because it varies from run to run.
      EXPECT_THAT(engine_search(*engine, std::string(R"({"query": )") + query + "}", "t"),
                  IsErrorWithText(::testing::MatchesRegex(
                      "Errors occurs when perform searching: search stopped after [0-9]+ ms: the "
                      "query needs more work than a search may take")))
          << query;
    }
  }
  // Without a limit (and with the default one) the same searches answer.
  for (const SearchBudget budget : {SearchBudget{.time = std::nullopt}, SearchBudget{}}) {
    // Opens the directory filled by the zero-budget engine above, so no documents are added. The
    // engine ends with each round, before the next one opens the same directory.
    auto engine = open_engine(dir.path(), budget);
    ASSERT_NE(engine, nullptr);
    // The raw string keeps both backslashes and JSON turns each pair into one, so the pattern is
    // \w+\w+: a term of at least two word characters, which each title has.
    EXPECT_THAT(sorted(search(*engine, R"({"regexp": {"title": "\\w+\\w+"}})").keys),
                ElementsAre("a", "b", "c", "d", "e"));
    EXPECT_THAT(
        sorted(search(*engine, R"({"fuzzy": {"title": {"value": "quikc", "fuzziness": 2}}})").keys),
        ElementsAre("a", "b", "d"));
    check_searches(*engine);
  }
}

// Checks that the innermost scope decides, and that its end brings back the one around it.
TEST(SearchBudget, ScopesNestAndEnd) {
  EXPECT_THAT(search_budget_spend(), IsOk());  // no scope: never stopped
  {
    SearchBudgetScope unlimited(SearchBudget{.time = std::nullopt});
    // Spends 35,000 steps in all, none of which may stop a scope that has no time limit.
    for (int i = 0; i < 5000; ++i) ASSERT_THAT(search_budget_spend(7), IsOk());
    {
      SearchBudgetScope spent(SearchBudget{.time = std::chrono::nanoseconds(0)});
      EXPECT_TRUE(search_budget_exhausted());
      EXPECT_THAT(search_budget_spend(), IsErrorWithText(HasSubstr("search stopped after")));
      // Asked a second time on purpose: an exhausted budget keeps reporting the error and does not
      // clear it after the first.
      EXPECT_THAT(search_budget_spend(), IsErrorWithText(HasSubstr("search stopped after")));
    }
    // The outer scope is in force again and has taken over nothing from the exhausted inner one.
    EXPECT_FALSE(search_budget_exhausted());
    EXPECT_THAT(search_budget_spend(), IsOk());
  }
  EXPECT_FALSE(search_budget_exhausted());
}

// Spends more than the whole budget inside a pause, then more than the budget outside it, and
// expects only the second to count.
TEST(SearchBudget, TimeInAPauseIsNotCounted) {
  // Works until the thread's processor time has moved by `amount`.
  const auto work = [](std::chrono::nanoseconds amount) {
    // Reads the processor time of this thread, not the wall clock, so time in which the thread
    // does not run does not add to the work.
    const auto now = [] {
      timespec t{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    // The empty body is intended: reading the clock in the condition is the work.
    for (const auto until = now() + amount; now() < until;) {
    }
  };
  SearchBudgetScope scope(SearchBudget{.time = std::chrono::milliseconds(20)});
  {
    const SearchBudgetPause pause;
    // Twice the 20 ms budget, so counting the pause would exhaust it at once.
    work(std::chrono::milliseconds(40));
  }
  EXPECT_FALSE(search_budget_exhausted());
  // Past the budget counting from the pause's end: stopped, with the search's own time.
  work(std::chrono::milliseconds(25));
  // The clocks are read only every few steps, so a single call might not notice the time used. The
  // results are dropped because the call below checks the outcome.
  for (int i = 0; i < 300; ++i) (void)search_budget_spend();
  // The leading 2 fits the 25 ms or so worked outside the pause. Had the pause been counted, the
  // text would give about 65 ms.
  EXPECT_THAT(search_budget_spend(), IsErrorWithText(HasSubstr("search stopped after 2")));
}

TEST(SearchBudget, AWorkingSearchStopsSoonAfterItsBudget) {
  const auto now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  // Read before the scope opens, so the time measured is no shorter than what the scope can have
  // counted, and the lower bound below holds.
  const auto begin = now();
  SearchBudgetScope scope(SearchBudget{.time = std::chrono::milliseconds(10)});
  // The start of its processor time is read late and the clocks only every few steps: it
  // still never stops before its budget and stops within a few milliseconds after.
  bool stopped = false;
  // The 200 ms limit ends the loop when the budget does not stop it, so the test then fails
  // instead of hanging.
  while (!stopped && now() - begin < std::chrono::milliseconds(200)) {
    stopped = !search_budget_spend().has_value();
  }
  const auto used = now() - begin;
  EXPECT_TRUE(stopped);
  EXPECT_GE(used, std::chrono::milliseconds(10));
  // Leaves 20 ms for noticing the end of the budget. Both sides use processor time, so a busy
  // machine should not push it over.
  EXPECT_LT(used, std::chrono::milliseconds(30));
}

// Each case pairs a request with part of the error text it must give. They fail at different
// stages: an unknown member and cut-off JSON, a query string with broken syntax, and then
// well-formed queries whose values or bounds do not suit the field.
TEST(EngineSearch, BadRequestsAreErrors) {
  vimo::testing::TempDir dir;
  auto engine = open_engine(dir.path());
  ASSERT_NE(engine, nullptr);
  add_documents(*engine);
  ASSERT_THAT(engine->flush(), IsOk());
  const std::pair<const char*, const char*> cases[] = {
      {R"({"query": {"match_all": {}}, "color": 1})", "unknown field `color`"},
      {R"({"query": )", "Errors that can occur when serializing or deserializing JSON data"},
      {R"({"query": {"query_string": {"query": "~~"}}})",
       "Errors occurs when perform searching: syntax error in query: invalid query, syntax "
       "error: "},
      {R"({"query": {"range": {"field": "year", "gte": 1}}})", "invalid search request"},
      {R"({"query": {"term": {"installed": "maybe"}}})", "invalid search request"},
  };
  for (const auto& [request, text] : cases)
    EXPECT_THAT(engine_search(*engine, request, "t"), IsErrorWithText(HasSubstr(text))) << request;
}

// Most lines are checked by position, so a new explanation line in the search or the planner
// shifts the numbers below.
TEST(EngineSearch, ExplainsEachStep) {
  vimo::testing::TempDir dir;
  auto engine = open_engine(dir.path());
  ASSERT_NE(engine, nullptr);
  add_documents(*engine);
  ASSERT_THAT(engine->flush(), IsOk());

  auto result = engine_search(*engine, R"({"query": {"bool": {"should": [
      {"term": {"title": "lazy"}}, {"term": {"nope": "x"}}, {"term": {"title": "jumps"}}]}},
      "explain": true, "size": 1})",
                              "trace-7");
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->tracing_id, "trace-7");
  // "lazy" is in c and "jumps" in b; the clause on the unknown field adds nothing. The total
  // counts both although size is 1.
  EXPECT_EQ(result->total_hits, 2u);
  ASSERT_TRUE(result->explains);
  const auto lines = result->explains->lines();
  ASSERT_GE(lines.size(), 10u);
  EXPECT_THAT(lines[0], HasSubstr("query context: QueryContext { tracing_id: \"trace-7\", "
                                  "explains_enabled: true, default_field: \"*\""));
  EXPECT_THAT(lines[1], HasSubstr("parsed query: [from: 0] [size: 1] "));
  EXPECT_EQ(lines[2], "rewritten query: None");
  EXPECT_THAT(lines[3], HasSubstr("start execute query plan: "));
  // All three clauses are announced, then the one on the unknown field is reported and dropped, so
  // the union is built from two.
  EXPECT_EQ(lines[4], "handle 3 should clauses");
  EXPECT_THAT(lines[5], HasSubstr("can't handle should clause: "));
  EXPECT_EQ(lines[6], "union 2 should clauses");
  // Hits are collected in doc id order, not by rank, so b with id 1 comes before c with id 2.
  EXPECT_THAT(lines[7], HasSubstr("collect hits: [Hit { doc_id: 1, score: "));
  // Only one hit is returned. The text stops before its id, so the test does not settle which of
  // the two ranks first.
  EXPECT_THAT(lines[8], HasSubstr("total hits: 2, return topN: [Hit { doc_id: "));
  EXPECT_EQ(lines[9], "start fetch 1 document source");
  EXPECT_THAT(lines[10], HasSubstr("fetched documents: Some([Document { id: "));

  // Without "explain" there is no explanation.
  auto quiet = engine_search(*engine, R"({"query": {"match_all": {}}})", "t");
  ASSERT_THAT(quiet, IsOk());
  EXPECT_FALSE(quiet->explains);
  // must_not alone says where the positive side came from; match_none keeps hits absent.
  auto only_not = engine_search(
      *engine,
      R"({"query": {"bool": {"must_not": [{"term": {"title": "fox"}}]}}, "explain": true})", "t");
  ASSERT_THAT(only_not, IsOk());
  EXPECT_THAT(only_not->explains->lines(),
              ::testing::Contains("create match_all in order to intersect must_not clauses"));
  auto none = engine_search(*engine, R"({"query": {"match_none": {}}})", "t");
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->hits);
  EXPECT_EQ(none->total_hits, 0u);
  // A must clause on a field that cannot match makes the whole bool empty.
  auto must_none = engine_search(
      *engine, R"({"query": {"bool": {"must": [{"term": {"nope": "x"}}]}}, "explain": true})", "t");
  ASSERT_THAT(must_none, IsOk());
  EXPECT_EQ(must_none->total_hits, 0u);
  EXPECT_THAT(must_none->explains->lines(),
              ::testing::Contains(HasSubstr("can't handle must clause: ")));
}

// What a query means: each case names the keys it must return, in rank order where the
// ranking is fixed, else sorted.
TEST(EngineSearch, QuerySemantics) {
  vimo::testing::TempDir dir;
  auto engine = open_engine(dir.path());
  ASSERT_NE(engine, nullptr);
  add_documents(*engine);
  ASSERT_THAT(engine->flush(), IsOk());

  // keys is compared with the sorted result, so a new case must list its keys in alphabetical
  // order. The number of keys must also equal the total, which works while a case has no more
  // matches than the default size of 10.
  struct Case {
    const char* query;
    std::vector<std::string> keys;  // sorted
  };
  // With minimum_should_match 2, a and b have "quick" and "fox", d has "quick" and "dog", while c
  // and e match one clause each. A clause on an unknown field does not lower the minimum: of three
  // required only two can match, so nothing is found. For numbers, 2001.0 equals the integer 2001
  // but 2001.5 equals none, and the range from 2000.5 to 2005.5 takes a with 2001 and d with 2005.
  const Case cases[] = {
      // filter clauses restrict like must clauses; alone they match too.
      {R"({"bool": {"filter": [{"term": {"installed": true}}]}})", {"a", "c", "e"}},
      {R"({"bool": {"must": [{"term": {"title": "fox"}}],
                    "filter": [{"term": {"installed": true}}]}})",
       {"a", "e"}},
      {R"({"bool": {"filter": [{"term": {"nope": "x"}}]}})", {}},
      // minimum_should_match counts the should clauses a document matches.
      {R"({"bool": {"minimum_should_match": 2, "should": [{"term": {"title": "quick"}},
          {"term": {"title": "fox"}}, {"term": {"title": "dog"}}]}})",
       {"a", "b", "d"}},
      {R"({"bool": {"minimum_should_match": 3, "should": [{"term": {"title": "quick"}},
          {"term": {"title": "fox"}}, {"term": {"title": "brown"}}]}})",
       {"a"}},
      {R"({"bool": {"minimum_should_match": 3, "should": [{"term": {"title": "quick"}},
          {"term": {"title": "fox"}}, {"term": {"nope": "x"}}]}})",
       {}},
      {R"({"bool": {"minimum_should_match": 1, "must": [{"term": {"installed": false}}],
          "should": [{"term": {"title": "jumps"}}, {"term": {"title": "lazy"}}]}})",
       {"b"}},
      // Query strings: - excludes, + requires, under either operator; "*" asks every text field.
      {R"({"query_string": {"query": "fox -jumps", "default_field": "title"}})", {"a", "e"}},
      {R"({"query_string": {"query": "quick -dog", "default_field": "title"}})", {"a", "b"}},
      {R"({"query_string": {"query": "quick -dog", "default_field": "title",
                            "default_operator": "AND"}})",
       {"a", "b"}},
      {R"({"query_string": {"query": "+lazy fox", "default_field": "title"}})", {"c"}},
      {R"({"query_string": {"query": "-fox", "default_field": "title"}})", {"c", "d"}},
      {R"({"query_string": {"query": "lazy"}})", {"c"}},
      {R"({"query_string": {"query": "dog -lazy"}})", {"d"}},
      // A fraction never equals an integer.
      {R"({"term": {"year": 2001.5}})", {}},
      {R"({"term": {"year": 2001.0}})", {"a"}},
      {R"({"match": {"year": "2001.5"}})", {}},
      {R"({"query_string": {"query": "year:2001.5"}})", {}},
      {R"({"range": {"field": "year", "gt": 2000.5, "lt": 2005.5}})", {"a", "d"}},
  };
  for (const Case& c : cases) {
    const Found found = search(*engine, c.query);
    EXPECT_EQ(sorted(found.keys), c.keys) << c.query;
    EXPECT_EQ(found.total, c.keys.size()) << c.query;
  }

  // Integers beyond 64 bits are out of range, not clamped.
  for (const char* query : {R"({"term": {"meta.rank": "-9223372036854775809"}})",
                            R"({"range": {"field": "meta.rank", "gte": "-9223372036854775809",
                                          "lte": 0}})"}) {
    // The value is one below the smallest signed 64-bit integer. Clamped, it would turn into a
    // valid bound, and the range would answer instead of failing.
    EXPECT_THAT(engine_search(*engine, std::string(R"({"query": )") + query + "}", "t"),
                IsErrorWithText(HasSubstr("invalid search request")))
        << query;
  }
  IndexDocument huge = doc("h", "huge", 1, true);
  // Given as text because a 64-bit field value cannot hold this number.
  huge.fields["meta"] = FieldValue::object({{"rank", FieldValue::text("-9223372036854775809")}});
  // Writing must refuse the same value as searching does, and name it in the error.
  EXPECT_THAT(engine->create(huge), IsErrorWithText(HasSubstr("-9223372036854775809")));
}

TEST(EngineSearch, PagesAreStableAndFollowFrom) {
  vimo::testing::TempDir dir;
  auto engine = open_engine(dir.path());
  ASSERT_NE(engine, nullptr);
  add_documents(*engine);
  ASSERT_THAT(engine->flush(), IsOk());

  // Equal scores (every boolean hit scores 1.0) rank by doc id, so pages never overlap.
  auto page = [&](int from, int size) {
    // Builds the request itself because search() has no way to pass from.
    auto result = engine_search(*engine,
                                R"({"query": {"match_all": {}}, "from": )" + std::to_string(from) +
                                    R"(, "size": )" + std::to_string(size) + "}",
                                "t");
    EXPECT_THAT(result, IsOk());
    std::vector<std::string> keys;
    if (result && result->hits) {
      for (const auto& d : *result->hits) keys.push_back(d.key.value_or("?"));
    }
    if (result) {
      // The total counts all matches whatever the page, also for pages that come back empty.
      EXPECT_EQ(result->total_hits, 5u);
    }
    return keys;
  };
  EXPECT_THAT(page(0, 2), ElementsAre("a", "b"));
  EXPECT_THAT(page(2, 2), ElementsAre("c", "d"));
  // A page reaching past the end is cut short: from 4 with size 2 finds only the fifth document.
  EXPECT_THAT(page(4, 2), ElementsAre("e"));
  // Here from equals the number of matches, so all the hits kept are dropped. The next case asks
  // for size 0 and is empty too; neither is an error.
  EXPECT_THAT(page(5, 2), ElementsAre());
  EXPECT_THAT(page(1, 0), ElementsAre());
  // A ranked page is the matching slice of the full ranking.
  const Found all = search(*engine, R"({"match": {"title": "quick fox"}})");
  auto second = engine_search(
      *engine, R"({"query": {"match": {"title": "quick fox"}}, "from": 1, "size": 2})", "t");
  ASSERT_THAT(second, IsOk());
  ASSERT_TRUE(second->hits);
  ASSERT_EQ(second->hits->size(), 2u);
  // From 1 with size 2 must give the second and third hits of the full ranking, so they are
  // compared with positions 1 and 2.
  EXPECT_EQ((*second->hits)[0].key, all.keys[1]);
  EXPECT_EQ((*second->hits)[1].key, all.keys[2]);
}

// Hits the collector can no longer take are counted without their scores being read (the
// leaves give their blocks' best scores instead); an explained search reads every score, so
// both must find the same hits, scores and totals, page by page.
TEST(EngineSearch, HitsBelowTheThresholdAreCountedAlike) {
  vimo::testing::TempDir dir;
  auto engine = open_engine(dir.path());
  ASSERT_NE(engine, nullptr);
  // The fixed seed gives the same documents in each run, so a failure can be repeated.
  std::mt19937 rng(99);
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "omega"};
  std::vector<IndexDocument> docs;
  // With windows of 1024 ids, 3000 documents take three windows, so a threshold reached in one can
  // act on the later ones.
  for (int i = 0; i < 3000; ++i) {
    // Common words in documents of varied lengths, so that scores spread within a block.
    std::string title;
    const int length = 1 + static_cast<int>(rng() % 12);
    // Documents with i divisible by 7 draw from all five words, the others only from the first
    // three. That makes "delta" and "omega" rarer than the rest, which gives the AND queries one
    // common and one rare side.
    for (int k = 0; k < length; ++k) title += (k ? " " : "") + words[rng() % (i % 7 == 0 ? 5 : 3)];
    docs.push_back(doc("k" + std::to_string(i), title, 2000, i % 2 == 0));
  }
  // An error in the middle of a batch shows up only in that document's own result, so each one is
  // checked.
  for (const auto& id : engine->create_batch(docs)) ASSERT_THAT(id, IsOk());
  ASSERT_THAT(engine->flush(), IsOk());
  const std::vector<std::string> queries = {
      R"({"term": {"title": "alpha"}})",
      R"({"match": {"title": "beta gamma"}})",
      R"({"match": {"title": "alpha delta", "operator": "AND"}})",
      R"({"query_string": {"query": "gamma alpha", "default_operator": "AND"}})",
      R"({"query_string": {"query": "omega beta", "default_operator": "AND"}})",
      R"({"bool": {"must": [{"term": {"title": "beta"}}], "filter": [{"term": {"installed": true}}]}})"};
  for (const std::string& query : queries) {
    // The pages keep 1, 10 and 12 hits (7 + 5), which gives the collector different thresholds
    // over the same matches.
    for (const auto& [from, size] : {std::pair{0, 1}, std::pair{0, 10}, std::pair{7, 5}}) {
      SCOPED_TRACE(query + " from " + std::to_string(from) + " size " + std::to_string(size));
      // Runs the same request with or without an explanation. Only the run without one lets the
      // leaves skip scores below the threshold.
      const auto run = [&](bool explain) {
        auto result = engine_search(*engine,
                                    R"({"query": )" + query + R"(, "from": )" +
                                        std::to_string(from) + R"(, "size": )" +
                                        std::to_string(size) + R"(, "explain": )" +
                                        (explain ? "true" : "false") + "}",
                                    "t");
        EXPECT_THAT(result, IsOk());
        std::vector<std::pair<std::string, float>> hits;
        std::uint64_t total = 0;
        if (result) {
          total = result->total_hits;
          if (result->hits) {
            for (const auto& d : *result->hits) hits.emplace_back(*d.key, d.score.value_or(-1.0f));
          }
        }
        return std::pair{hits, total};
      };
      const auto quick = run(false);
      const auto read = run(true);
      // The scores are compared exactly, without a tolerance: skipping may not change even the
      // last bit of a returned score.
      EXPECT_EQ(quick.first, read.first);
      EXPECT_EQ(quick.second, read.second);
      // Far more matches than the 12 hits kept at most, so there are hits that can fall below the
      // threshold and the comparison is not an empty one.
      EXPECT_GT(quick.second, 100u);
    }
  }
}

}  // namespace
}  // namespace vimo::engine
