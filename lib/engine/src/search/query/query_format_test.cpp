/*
 * Compares both printed forms with literal texts. The text-form table starts from JSON: read turns
 * each row into a Query and text_form prints it, so a row depends on the reader's defaults as well
 * as on which parameters the text form leaves out. FloatLayouts builds its values directly, since
 * NaN has no JSON number. The last test covers a whole request, an OriginalQuery and the spelling
 * of an operator in the text form.
 */
#include "lib/engine/src/search/query/query_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "lib/engine/src/search/query/query.h"

namespace vimo::engine {
namespace {

// A refused text is reported with the reader's error, and the caller goes on with a default Query
// so that the remaining rows still run. EXPECT_ is used because a fatal ASSERT_ needs a function
// returning void.
Query read(std::string_view json) {
  auto q = read_query(json);
  EXPECT_TRUE(q.has_value()) << json << ": " << (q ? "" : q.error().to_string());
  return q ? *q : Query();
}

// Shows which parameters the text form drops. Those at their defaults go, while some never appear:
// filter clauses are absent even when present in the JSON, and so are the match query's boost and
// cross_fields_strategy. A range prints relation, format and time_zone only in the rows that have
// a bound.
TEST(TextForm, QueriesReadFromJson) {
  struct Case {
    std::string_view json;
    std::string_view text;
  };
  // Spacing and commas are part of the expected text: an empty body keeps two spaces, and a boost
  // on its own follows a comma. Term values print bare, whereas prefix, suffix, wildcard, regexp
  // and range values use the debug form, so 5 becomes Integer(5) there.
  const Case cases[] = {
      {R"({"match_all": {}})", "{ match_all: {  } }"},
      {R"({"match_all": {"boost": 0.5}})", "{ match_all: { , boost: 0.5 } }"},
      {R"({"match_none": {"boost": 1e20}})", "{ match_none: { , boost: 100000000000000000000 } }"},
      {R"({"bool": {}})", "{ bool: {  } }"},
      {R"({"bool": {"filter": [{"match_all": {}}]}})", "{ bool: {  } }"},
      {R"({"bool": {"minimum_should_match": 2, "must_not": [{"term": {"a": 1}}],
                    "should": [{"term": {"b": true}}], "must": [{"match_all": {}}]}})",
       "{ bool: { minimum_should_match: 2, must: [{ match_all: {  } }], should: [{ term: { "
       "field: b, value: true } }], must_not: [{ term: { field: a, value: 1 } }],  } }"},
      {R"({"query_string": {"query": "a b"}})",
       "{ query_string: { query: a b, default_operator: OR, default_field: * } }"},
      {R"({"term": {"t": {"value": 2.0, "boost": 2, "case_insensitive": true}}})",
       "{ term: { field: t, value: 2, boost: 2, case_insensitive: true } }"},
      {R"({"term": {"t": "say \"hi\""}})", "{ term: { field: t, value: say \"hi\" } }"},
      {R"({"match": {"f": "q"}})",
       "{ match: { field: f, query: q, auto_generate_synonyms_phrase_query: true, "
       "fuzzy_transpositions: true } }"},
      {R"({"match": {"f": "q", "operator": "AND", "max_expansions": -1, "analyzer": "std",
                     "auto_generate_synonyms_phrase_query": false, "fuzzy_transpositions": false,
                     "fuzzy_rewrite": "top_terms_10", "zero_terms_query": "all", "lenient": true,
                     "prefix_length": 2, "fuzziness": "AUTO", "minimum_should_match": "75%",
                     "boost": 3, "cross_fields_strategy": "mostfields"}})",
       "{ match: { field: f, query: q, analyzer: std, fuzziness: AUTO, max_expansions: -1, "
       "prefix_length: 2, fuzzy_rewrite: TopTerms(10), lenient: true, operator: And, "
       "minimum_should_match: 75%, zero_terms_query: All } }"},
      {R"({"phrase": {"f": "red car"}})",
       "{ phrase: { field: f, query: red car, slop: 0, analyzer: None } }"},
      {R"({"phrase": {"f": {"query": "a", "slop": 1.5, "analyzer": "x"}}})",
       "{ phrase: { field: f, query: a, slop: 1.5, analyzer: Some(\"x\") } }"},
      {R"({"prefix": {"f": 5}})", "{ prefix: { field: f, value: Integer(5) } }"},
      {R"({"suffix": {"f": 2.0, "rewrite": "top_terms_boost_3"}})",
       "{ suffix: { field: f, value: Double(2.0), rewrite: TopTermsBoost(3) } }"},
      {R"({"wildcard": {"f": "a\"b", "case_insensitive": true}})",
       "{ wildcard: { field: f, value: String(\"a\\\"b\"), case_insensitive: true } }"},
      {R"({"fuzzy": {"f": "q"}})", "{ fuzzy: { field: f, value: q } }"},
      {R"({"fuzzy": {"f": "q", "fuzziness": 1}})",
       "{ fuzzy: { field: f, value: q, fuzziness: 1.0 } }"},
      {R"({"regexp": {"f": "a.*", "max_determinized_states": 1000, "rewrite": "scoring_boolean"}})",
       "{ regexp: { field: f, value: String(\"a.*\") } }"},
      {R"({"regexp": {"f": "a", "flags": "A|B", "case_insensitive": true,
                      "max_determinized_states": 7}})",
       "{ regexp: { field: f, value: String(\"a\"), flags: \"A|B\", case_insensitive: true, "
       "max_determinized_states: 7 } }"},
      {R"({"range": {"field": "f", "format": "x", "time_zone": "UTC", "relation": "WITHIN"}})",
       "{ range: { field: f } }"},
      {R"({"range": {"field": "f", "gte": 1, "relation": "WITHIN"}})",
       "{ range: { field: f, gte: Integer(1), relation: Within } }"},
      {R"({"range": {"field": "f", "gt": "a", "lte": 2.5, "format": "q\"", "time_zone": "Z"}})",
       "{ range: { field: f, gt: String(\"a\"), lte: Double(2.5), format: \"q\\\"\", "
       "time_zone: \"Z\" } }"},
  };
  // The JSON is streamed into the failure message, since the loop would not otherwise tell which
  // row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(text_form(read(c.json)), c.text) << c.json;
  }
}

TEST(TextForm, FloatLayouts) {
  FuzzyQuery nan{"f", "q", std::nanf("")};
  EXPECT_EQ(text_form(nan), "{ fuzzy: { field: f, value: q, fuzziness: NaN } }");
  // Negative zero differs from the default boost of 1, so it is printed, and its sign must
  // survive.
  MatchAllQuery negative_zero{-0.0f};
  EXPECT_EQ(text_form(negative_zero), "{ match_all: { , boost: -0 } }");
  // 1e20f is exactly 100000002004087734272; the short 1e20 comes out only if digits are chosen for
  // a float, not after widening to double.
  MatchAllQuery big{1e20f};
  EXPECT_EQ(debug_form(big), "MatchAllQuery { boost: 1e20 }");
  // 1.5e-5 lies below 1e-4, so the debug form takes an exponent while the text form writes out the
  // zeros.
  EXPECT_EQ(text_form(Term::floating(1.5e-5)), "0.000015");
  EXPECT_EQ(debug_form(Term::floating(1.5e-5)), "Double(1.5e-5)");
  EXPECT_EQ(debug_form(Term::floating(-0.0)), "Double(-0.0)");
  // A tab has a short escape; the control byte 1 has none and is written by its hexadecimal code.
  EXPECT_EQ(debug_form(Term::string("a\tb\x01")), "String(\"a\\tb\\u{1}\")");
}

// The debug form lists the clauses as must, filter, must_not, should, and prints empty lists and
// defaults too; the text form puts should before must_not.
TEST(DebugForm, RequestAndOriginalQuery) {
  auto request = read_parsed_query(R"({"query": {"bool": {"must": [{"term": {"t": "x"}}]}}})");
  // Fatal on failure, because the next check dereferences the result.
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(debug_form(*request),
            "ParsedQuery { track_total_hits: Boolean(false), from: 0, size: 10, query: "
            "Boolean(BooleanQuery { minimum_should_match: 0, must: [Term(TermQuery { field: "
            "\"t\", value: String(\"x\"), boost: 1.0, case_insensitive: false })], filter: [], "
            "must_not: [], should: [] }), explain: false }");
  EXPECT_EQ(debug_form(OriginalQuery{OriginalQuery::Kind::SQL, "select \"x\""}),
            "SQL(\"select \\\"x\\\"\")");
  // The query_string kind spells its operator AND, unlike the match query, which prints And. The
  // initializer gives the default field first, but the text form prints the query first.
  EXPECT_EQ(text_form(Query(QueryStringQuery{"t", "a", Operator::And})),
            "{ query_string: { query: a, default_operator: AND, default_field: t } }");
}

}  // namespace
}  // namespace vimo::engine
