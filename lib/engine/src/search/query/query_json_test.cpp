/*
 * Feeds literal JSON to the readers and compares one string per row: the debug form of the query
 * read, or the error text with its position. Accepted and refused inputs can thus share a table,
 * and since the debug form prints every field, each accepted row also pins the defaults. A change
 * to the debug form therefore shows up here as well. The remaining tests cover the nesting limit,
 * reading from a parsed value, and randomly damaged requests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "lib/engine/src/search/query/query.h"
#include "lib/engine/src/search/query/query_format.h"
#include "lib/json/reader.h"

namespace vimo::engine {
namespace {

struct Case {
  std::string_view json;
  std::string_view want;  // debug form, or "error: " and the reader's error text
};

// Serves both readers, because debug_form has an overload for ParsedQuery and for Query. The error
// is tested first, as a failed result has no value to dereference.
template <class R>
std::string outcome(const R& r) {
  if (!r) return "error: " + r.error().to_string();
  return debug_form(*r);
}

// Requests: the envelope, its defaults and its refusals.
TEST(ReadParsedQuery, Requests) {
  constexpr std::string_view kMatchAll = "MatchAll(MatchAllQuery { boost: 1.0 })";
  // A named string rather than a temporary: the rows keep only views of it, so it must outlive the
  // table.
  const std::string defaults =
      "ParsedQuery { track_total_hits: Boolean(false), from: 0, size: "
      "10, query: " +
      std::string(kMatchAll) + ", explain: false }";
  // Columns count from 1 and mark the last character read. A bad number is reported at its end, so
  // 10.5 in {"size": 10.5} gives column 13. An unknown key is refused at its closing quote, before
  // its value is looked at: column 35 for "sort". Empty input gives column 0.
  const Case cases[] = {
      {"{}", defaults},
      {"[]", defaults},
      {R"({"track_total_hits": 100, "from": 5, "size": 0, "explain": true})",
       "ParsedQuery { track_total_hits: Integer(100), from: 5, size: 0, query: MatchAll("
       "MatchAllQuery { boost: 1.0 }), explain: true }"},
      {R"({"track_total_hits": true, "query": {"match_none": {"boost": 0.5}}})",
       "ParsedQuery { track_total_hits: Boolean(true), from: 0, size: 10, query: MatchNone("
       "MatchNoneQuery { boost: 0.5 }), explain: false }"},
      {R"({"query": {"match_all": {}}, "sort": []})",
       "error: unknown field `sort`, expected one of `track_total_hits`, `from`, `size`, "
       "`query`, `explain` at line 1 column 35"},
      {R"({"track_total_hits": -1})",
       "error: data did not match any variant of untagged enum TrackTotalHits at line 1 column "
       "23"},
      {R"({"track_total_hits": "100"})",
       "error: data did not match any variant of untagged enum TrackTotalHits at line 1 column "
       "26"},
      {R"({"size": 10.5})",
       "error: invalid type: floating point `10.5`, expected u64 at line 1 "
       "column 13"},
      {R"({"from": -1})", "error: invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {"{} x", "error: trailing characters at line 1 column 4"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_parsed_query(c.json)), c.want) << c.json;
  }
}

// Kind dispatch and the compound kinds.
TEST(ReadQuery, KindsAndCompoundQueries) {
  // A query object holds exactly one kind. With two, the reader stops after the first body, at
  // column 26, and never reaches the second name. A value of the wrong container type is reported
  // before its bracket is consumed, so the map given for must, which opens at column 29, is
  // reported at column 28.
  const Case cases[] = {
      {R"({"query": "match_all"})",
       "error: invalid type: unit variant, expected newtype variant at line 1 column 21"},
      {R"({"query": {"match_all": {}, "match_none": {}}})",
       "error: expected value at line 1 column 26"},
      {R"({"query": {}})", "error: expected value at line 1 column 12"},
      {R"({"query": {"knn": {}}})",
       "error: unknown variant `knn`, expected one of `match_all`, `match_none`, `bool`, "
       "`query_string`, `term`, `match`, `phrase`, `prefix`, `fuzzy`, `suffix`, `wildcard`, "
       "`regexp`, `range` at line 1 column 16"},
      {R"({"query": {"bool": {"must": {"term": {"a": 1}}}}})",
       "error: invalid type: map, expected a sequence at line 1 column 28"},
      {R"({"query": {"match_all": {"boost": 2}})",
       "error: EOF while parsing an object at line 1 "
       "column 37"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_parsed_query(c.json)), c.want) << c.json;
  }

  // These rows use read_query and so have no request envelope. A bool body skips the unknown boost
  // but refuses a second should. minimum_should_match is a u8, so 256 and -1 are both out of
  // range. An enum value may also be written as a map with a null body, {"AND": null}. The array
  // ["t"] fails because the required query would be its second element.
  const Case queries[] = {
      {R"({"bool": {"boost": 3, "should": [{"match_all": {}}]}})",
       "Boolean(BooleanQuery { minimum_should_match: 0, must: [], filter: [], must_not: [], "
       "should: [MatchAll(MatchAllQuery { boost: 1.0 })] })"},
      {R"({"bool": {"should": [], "should": []}})",
       "error: duplicate field `should` at line 1 column 32"},
      {R"({"bool": {"minimum_should_match": 256}})",
       "error: invalid value: integer `256`, expected u8 at line 1 column 37"},
      {R"({"bool": {"minimum_should_match": -1}})",
       "error: invalid value: integer `-1`, expected u8 at line 1 column 36"},
      {R"({"bool": [7, [{"match_none": {}}]]})",
       "Boolean(BooleanQuery { minimum_should_match: 7, must: [MatchNone(MatchNoneQuery { "
       "boost: 1.0 })], filter: [], must_not: [], should: [] })"},
      {R"({"query_string": {"query": "a"}})",
       "QueryString(QueryStringQuery { default_field: \"*\", query: \"a\", default_operator: "
       "Or })"},
      {R"({"query_string": {"default_field": "x"}})",
       "error: missing field `query` at line 1 column 39"},
      {R"({"query_string": {"query": "a", "default_operator": "and"}})",
       "error: unknown variant `and`, expected `AND` or `OR` at line 1 column 57"},
      {R"({"query_string": ["t", "a b", {"AND": null}]})",
       "QueryString(QueryStringQuery { default_field: \"t\", query: \"a b\", default_operator: "
       "And })"},
      {R"({"query_string": ["t"]})",
       "error: invalid length 1, expected struct QueryStringQuery with 3 elements at line 1 "
       "column 22"},
      {R"({"query_string": 5})",
       "error: invalid type: integer `5`, expected struct QueryStringQuery at line 1 column 18"},
  };
  for (const Case& c : queries) {
    EXPECT_EQ(outcome(read_query(c.json)), c.want) << c.json;
  }
}

// Term values and the three forms of the field-keyed kinds.
TEST(ReadQuery, TermQueryForms) {
  // The one key that is not a parameter names the field. {"field": "title"} has no value key, so
  // it is read as the short form with a field called "field". No such key, or two of them, is an
  // error, but a repeated key is not: the last one wins. 18446744073709551615 is 2^64 - 1, too
  // large for a signed 64-bit integer, and becomes a Double. Parameters can't stand beside the
  // nested form, where the object would have to be a Term.
  const Case cases[] = {
      {R"({"term": {"title": 5}})",
       "Term(TermQuery { field: \"title\", value: Integer(5), boost: 1.0, case_insensitive: "
       "false })"},
      {R"({"term": {"title": "5", "boost": 2}})",
       "Term(TermQuery { field: \"title\", value: String(\"5\"), boost: 2.0, "
       "case_insensitive: false })"},
      {R"({"term": {"field": "title", "value": true}})",
       "Term(TermQuery { field: \"title\", value: Boolean(true), boost: 1.0, "
       "case_insensitive: false })"},
      {R"({"term": {"field": "title"}})",
       "Term(TermQuery { field: \"field\", value: String(\"title\"), boost: 1.0, "
       "case_insensitive: false })"},
      {R"({"term": {"title": {"value": 0.5, "case_insensitive": true, "field": "x"}}})",
       "Term(TermQuery { field: \"title\", value: Double(0.5), boost: 1.0, "
       "case_insensitive: true })"},
      {R"({"term": {"t": 7.0}})",
       "Term(TermQuery { field: \"t\", value: Double(7.0), boost: 1.0, case_insensitive: false "
       "})"},
      {R"({"term": {"t": 18446744073709551615}})",
       "Term(TermQuery { field: \"t\", value: Double(1.8446744073709552e19), boost: 1.0, "
       "case_insensitive: false })"},
      {R"({"term": {"t": 1, "t": "x"}})",
       "Term(TermQuery { field: \"t\", value: String(\"x\"), boost: 1.0, case_insensitive: "
       "false })"},
      {R"({"term": {"a": 1, "b": 2}})",
       "error: too many unknown fields, should have only 1 field at line 1 column 25"},
      {R"({"term": {"boost": 2}})",
       "error: too many unknown fields, should have only 1 field at line 1 column 21"},
      {R"({"term": {}})",
       "error: too many unknown fields, should have only 1 field at line 1 "
       "column 11"},
      {R"({"term": {"title": {"boost": 2}}})", "error: missing field `value` at line 1 column 32"},
      {R"({"term": {"title": null}})",
       "error: data did not match any variant of untagged enum Term at line 1 column 24"},
      {R"({"term": {"title": {"value": "x"}, "boost": 2}})",
       "error: data did not match any variant of untagged enum Term at line 1 column 46"},
      {R"({"term": ["title", 1]})",
       "error: invalid type: sequence, expected a JSON map that can be parsed to the query at "
       "line 1 column 9"},
      {R"({"term": {"title": "x", "boost": "2"}})",
       "error: invalid type: string \"2\", expected f32 at line 1 column 37"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_query(c.json)), c.want) << c.json;
  }
}

// A parameter belongs to its kind: boost is accepted beside a match field, but for fuzzy it counts
// as a second field name. Parameter values are checked before the fields are counted, so {"boost":
// "x"} reports the bad number and not the missing field.
TEST(ReadQuery, MatchAndFuzzy) {
  // Shared by the first three rows, which write the same query in the flat, nested and short
  // forms; the flat one also shows that an unknown key, color, is ignored.
  constexpr std::string_view kQuickFox =
      "Match(MatchQuery { field: \"title\", query: \"quick fox\", analyzer: None, "
      "auto_generate_synonyms_phrase_query: true, boost: 1.0, fuzziness: None, "
      "max_expansions: 50, prefix_length: 0, fuzzy_transpositions: true, fuzzy_rewrite: "
      "ConstantScore, lenient: false, operator: Or, minimum_should_match: None, "
      "zero_terms_query: None, cross_fields_strategy: BestFields })";
  // The rewrite rows follow the prefix order in parse_rewrite. "top_terms_boost_" matches the
  // longer prefix and leaves an empty count. "top_terms_blended_freqs" lacks the final underscore,
  // so it falls to "top_terms_" and fails on the letter b. "top_terms_+7" gives 7, since one plus
  // sign is allowed, and 4294967296 is 2^32, one past the largest count.
  const Case cases[] = {
      {R"({"match": {"field": "title", "query": "quick fox", "color": 1}})", kQuickFox},
      {R"({"match": {"title": {"query": "quick fox"}}})", kQuickFox},
      {R"({"match": {"title": "quick fox"}})", kQuickFox},
      {R"({"match": {"title": "q", "operator": "AND", "boost": 2, "fuzziness": "AUTO",
                     "max_expansions": -3, "fuzzy_rewrite": "top_terms_+7",
                     "zero_terms_query": "all", "cross_fields_strategy": "phraseprefix",
                     "analyzer": null}})",
       "Match(MatchQuery { field: \"title\", query: \"q\", analyzer: None, "
       "auto_generate_synonyms_phrase_query: true, boost: 2.0, fuzziness: Some(\"AUTO\"), "
       "max_expansions: -3, prefix_length: 0, fuzzy_transpositions: true, fuzzy_rewrite: "
       "TopTerms(7), lenient: false, operator: And, minimum_should_match: None, "
       "zero_terms_query: All, cross_fields_strategy: PhrasePrefix })"},
      {R"({"match": {"title": {"query": "q"}, "boost": 2}})",
       "error: invalid type: map, expected a string at line 1 column 47"},
      {R"({"match": {"title": "a", "body": "b"}})",
       "error: too many unknown fields, should have only 1 field at line 1 column 37"},
      {R"({"match": {"boost": "x"}})",
       "error: invalid type: string \"x\", expected f32 at line 1 column 24"},
      {R"({"match": {"title": 5}})",
       "error: invalid type: number, expected a string at line 1 column 22"},
      {R"({"match": {"t": "q", "operator": "and"}})",
       "error: unknown variant `and`, expected `AND` or `OR` at line 1 column 39"},
      {R"({"match": {"t": "q", "fuzziness": 2}})",
       "error: invalid type: number, expected a string at line 1 column 36"},
      {R"({"match": {"t": "q", "max_expansions": 50.5}})",
       "error: invalid number at line 1 "
       "column 44"},
      {R"({"match": {"t": "q", "fuzzy_rewrite": "top_terms_-7"}})",
       "error: invalid digit found in string at line 1 column 53"},
      {R"({"match": {"t": "q", "fuzzy_rewrite": "top_terms_4294967296"}})",
       "error: number too large to fit in target type at line 1 column 61"},
      {R"({"match": {"t": "q", "fuzzy_rewrite": "TOP_TERMS_1"}})",
       "error: unknown rewrite parameter at line 1 column 52"},
      {R"({"match": {"t": "q", "fuzzy_rewrite": "top_terms_boost_"}})",
       "error: cannot parse integer from empty string at line 1 column 57"},
      {R"({"match": {"t": "q", "fuzzy_rewrite": "top_terms_blended_freqs"}})",
       "error: invalid digit found in string at line 1 column 64"},
      {R"({"match": {"t": "q", "fuzzy_rewrite": 1}})",
       "error: invalid type: number, expected a rewrite parameter at line 1 column 40"},
      {R"({"fuzzy": {"t": {"value": "q", "fuzziness": 2}}})",
       "Fuzzy(FuzzyQuery { field: \"t\", value: \"q\", fuzziness: 2.0 })"},
      {R"({"fuzzy": {"t": "q", "fuzziness": "2"}})",
       "error: invalid type: string \"2\", expected f32 at line 1 column 38"},
      {R"({"fuzzy": {"t": "q", "boost": 2}})",
       "error: too many unknown fields, should have only 1 field at line 1 column 32"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_query(c.json)), c.want) << c.json;
  }
}

// Prefix has no boost, so that key is counted as a second field. With two field names and a bad
// rewrite together, the rewrite error is the one reported. A phrase needs text, so 5 is refused
// although a term would take it.
TEST(ReadQuery, PatternPhraseRegexpAndRange) {
  // The range array follows the record's order: field, gt, gte, lt, lte, format, relation,
  // time_zone, boost. In ["a", null, 1, ...] the 1 is therefore gte, and the missing ninth element
  // leaves boost at 1.0. A null bound reads the same as an absent one. Relation names are matched
  // with their case, so "contains" is refused.
  const Case cases[] = {
      {R"({"prefix": {"name": "ab", "case_insensitive": true}})",
       "Prefix(PrefixQuery { field: \"name\", value: String(\"ab\"), rewrite: ConstantScore, "
       "case_insensitive: true })"},
      {R"({"suffix": {"field": "n", "value": "b", "rewrite": "scoring_boolean"}})",
       "Suffix(SuffixQuery { field: \"n\", value: String(\"b\"), rewrite: ScoringBoolean, "
       "case_insensitive: false })"},
      {R"({"wildcard": {"n": {"value": "a*"}}})",
       "Wildcard(WildcardQuery { field: \"n\", value: String(\"a*\"), rewrite: ConstantScore, "
       "case_insensitive: false })"},
      {R"({"prefix": {"name": "ab", "boost": 2}})",
       "error: too many unknown fields, should have only 1 field at line 1 column 37"},
      {R"({"prefix": {"a": "x", "b": "y", "rewrite": "nope"}})",
       "error: unknown rewrite parameter at line 1 column 50"},
      {R"({"phrase": {"body": "red car", "slop": 2}})",
       "Phrase(PhraseQuery { field: \"body\", query: \"red car\", analyzer: None, slop: 2.0 })"},
      {R"({"phrase": {"body": 5}})",
       "error: invalid type: number, expected a string at line 1 column 22"},
      {R"({"phrase": {"body": {"slop": 1}}})",
       "error: missing field `query` at line 1 column "
       "32"},
      {R"({"regexp": {"f": "a.*", "flags": "ALL", "max_determinized_states": -1}})",
       "Regexp(RegexpQuery { field: \"f\", value: String(\"a.*\"), flags: Some(\"ALL\"), "
       "case_insensitive: false, max_determinized_states: -1, rewrite: ConstantScore })"},
      {R"({"regexp": {"f": "a", "max_determinized_states": 1000.5}})",
       "error: invalid number at line 1 column 56"},
      {R"({"range": {"field": "age", "gte": 18, "lt": null}})",
       "Range(RangeQuery { field: \"age\", gt: None, gte: Some(Integer(18)), lt: None, lte: "
       "None, format: None, relation: Intersects, time_zone: None, boost: 1.0 })"},
      {R"({"range": {"field": "d", "lte": "now", "relation": {"WITHIN": null}}})",
       "Range(RangeQuery { field: \"d\", gt: None, gte: None, lt: None, lte: "
       "Some(String(\"now\")), format: None, relation: Within, time_zone: None, boost: 1.0 })"},
      {R"({"range": {"age": {"gte": 18}}})", "error: missing field `field` at line 1 column 30"},
      {R"({"range": {"field": "a", "relation": "contains"}})",
       "error: unknown variant `contains`, expected one of `INTERSECTS`, `CONTAINS`, `WITHIN` "
       "at line 1 column 47"},
      {R"({"range": ["a", null, 1, null, null, null, "CONTAINS", null]})",
       "Range(RangeQuery { field: \"a\", gt: None, gte: Some(Integer(1)), lt: None, lte: None, "
       "format: None, relation: Contains, time_zone: None, boost: 1.0 })"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_query(c.json)), c.want) << c.json;
  }
}

// The JSON reader's nesting limit bounds a query tree read from JSON.
TEST(ReadQuery, DeepNestingIsRefused) {
  // Each of the 200 levels opens two objects and an array, about 600 nested containers in all. The
  // text is otherwise well formed, so depth is the only ground for refusing it.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += R"({"bool":{"must":[)";
  deep += R"({"match_all":{}})";
  // Closes the array and both objects of each level, in the reverse of the order they were opened.
  for (int i = 0; i < 200; ++i) deep += "]}}";
  auto q = read_query(deep);
  ASSERT_FALSE(q.has_value());
  // Only the start is compared, because the position that follows depends on where the limit is
  // reached.
  EXPECT_THAT(q.error().to_string(), ::testing::StartsWith("recursion limit exceeded"));
}

// Covers a nested clause and a field-keyed body, which pass through the tagged, record and Codec
// paths from both kinds of source.
TEST(ReadQuery, FromValueAgreesWithText) {
  constexpr std::string_view kText = R"({"bool": {"must": [{"term": {"t": {"value": 1}}}]}})";
  auto from_text = read_query(kText);
  // The parsed value is a temporary that lives until the end of this statement, long enough for
  // the call that reads it.
  auto from_value = read_query_value(json::parse(kText).value());
  ASSERT_TRUE(from_text.has_value());
  ASSERT_TRUE(from_value.has_value());
  // Comparing debug forms checks every field and value type, so Integer(1) against Double(1.0)
  // would show.
  EXPECT_EQ(debug_form(*from_text), debug_form(*from_value));
}

// Byte-level mutations of a valid request either read or fail with an error; none crashes.
TEST(ReadParsedQuery, MutatedRequestsNeverCrash) {
  // One request that mixes the nested match form, a counted rewrite, a range given as an array, a
  // flat prefix and a query_string, so that damage can land in each of these readers.
  const std::string base =
      R"({"from": 1, "query": {"bool": {"must": [{"match": {"t": {"query": "a", "fuzzy_rewrite":)"
      R"( "top_terms_3"}}}, {"range": ["f", null, 1, null, 2.5, null, "WITHIN", null]}],)"
      R"( "should": [{"prefix": {"p": "x", "case_insensitive": true}}, {"query_string":)"
      R"( {"query": "a:b"}}]}}})";
  // The fixed seed repeats the same edits on every run, so a failure can be reproduced. The
  // engine's output is set by the C++ standard; taking remainders avoids the standard
  // distributions, whose results differ between libraries.
  std::mt19937 rng(11);
  // JSON punctuation, number characters and the letters of null, true and false, so that many
  // edits stay close to valid JSON and get past the first bytes.
  const std::string_view alphabet = "{}[]\":,0123456789.-eE nulltrufase\\x";
  for (int i = 0; i < 3000; ++i) {
    std::string text = base;
    // Makes one to four edits, each applied to the result of the one before.
    for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) {
      // The base is far longer than the four bytes that can be erased, so the size is never zero
      // here and the index stays within the text.
      std::size_t at = rng() % text.size();
      // Replaces, erases or inserts one byte. Insertion goes before the chosen byte, so nothing is
      // added after the last one.
      switch (rng() % 3) {
        case 0:
          text[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
      }
    }
    auto r = read_parsed_query(text);
    // Either outcome passes. Printing an accepted request walks its whole tree, so a badly built
    // query would have a chance to show itself there.
    if (r) {
      EXPECT_FALSE(debug_form(*r).empty());
    } else {
      EXPECT_FALSE(r.error().to_string().empty());
    }
  }
}

}  // namespace
}  // namespace vimo::engine
