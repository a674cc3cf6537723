/*
 * Checks the conversion from query text to structured query by comparing rendered text. Most cases
 * go through the full path of parse, convert and format, so a change in the parser or in the
 * formatter can fail them as well. The table covers the short text form, a second test the debug
 * form with every member, and a third feeds hand-built nodes straight to the converter.
 */
#include "lib/engine/src/search/parser/query_string_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib/engine/src/search/parser/query_string_parser.h"
#include "lib/engine/src/search/query/query_format.h"

namespace vimo::engine {
namespace {

// Success and failure both come back as one string, so a table row can expect either. The default
// field is fixed to `title`; any other field in a result must have come from a `name:` prefix in
// the text.
std::string converted(std::string_view text, Operator op, bool debug = false) {
  auto q = rewrite_query_string(QueryStringQuery{"title", std::string(text), op});
  if (!q) return "error: " + q.error().to_string();
  return debug ? debug_form(*q) : text_form(*q);
}

// The text form leaves out members that hold their default, which is why `operator: And` is
// printed but Or is not. A row therefore shows only what the conversion changed.
TEST(QueryStringToQuery, Rules) {
  struct Case {
    std::string_view text;
    Operator op;
    std::string_view want;  // text form, or "error: " and the error's display text
  };
  // Some rows fix choices that are easy to break. In `name:foo bar` the prefix covers only foo,
  // and bar falls back to title. `+cat dog` under Or makes cat required and leaves dog optional. A
  // lone `*` is matched as a word, while `a:*` is a pattern and becomes a suffix query with empty
  // text. Empty input is not an error but a bool query without clauses. The last two rows separate
  // a tree that parses but cannot be converted from text that does not parse.
  const Case cases[] = {
      {"foo", Operator::Or, "{ match: { field: title, query: foo } }"},
      {"foo", Operator::And, "{ match: { field: title, query: foo, operator: And } }"},
      {"name:foo bar", Operator::And,
       "{ bool: { must: [{ match: { field: name, query: foo, operator: And } }, { match: { "
       "field: title, query: bar, operator: And } }],  } }"},
      // + and - clauses belong to the bool query of their list.
      {"foo -bar", Operator::Or,
       "{ bool: { should: [{ match: { field: title, query: foo } }], must_not: [{ match: { "
       "field: title, query: bar } }],  } }"},
      {"foo -bar", Operator::And,
       "{ bool: { must: [{ match: { field: title, query: foo, operator: And } }], must_not: [{ "
       "match: { field: title, query: bar, operator: And } }],  } }"},
      {"+cat dog", Operator::Or,
       "{ bool: { must: [{ match: { field: title, query: cat } }], should: [{ match: { field: "
       "title, query: dog } }],  } }"},
      {"-dog", Operator::Or,
       "{ bool: { must_not: [{ match: { field: title, query: dog } }],  } }"},
      {"a:b:c", Operator::Or, "{ match: { field: b, query: c } }"},
      {"+a OR b", Operator::Or,
       "{ bool: { must: [{ match: { field: title, query: a } }], should: [{ match: { field: "
       "title, query: b } }],  } }"},
      {"a OR b", Operator::Or,
       "{ bool: { should: [{ match: { field: title, query: a } }, { match: { field: title, "
       "query: b } }],  } }"},
      {"a AND b", Operator::Or,
       "{ bool: { must: [{ match: { field: title, query: a } }, { match: { field: title, "
       "query: b } }],  } }"},
      {"", Operator::Or, "{ bool: {  } }"},
      {"fo*", Operator::Or, "{ prefix: { field: title, value: String(\"fo\") } }"},
      {"*oo", Operator::Or, "{ suffix: { field: title, value: String(\"oo\") } }"},
      {"*o*", Operator::Or, "{ suffix: { field: title, value: String(\"o*\") } }"},
      {"f?o*", Operator::Or, "{ prefix: { field: title, value: String(\"f?o\") } }"},
      {"f*o", Operator::Or, "{ wildcard: { field: title, value: String(\"f*o\") } }"},
      {"*", Operator::Or, "{ match: { field: title, query: * } }"},
      {"a:*", Operator::Or, "{ suffix: { field: a, value: String(\"\") } }"},
      {"foo~", Operator::Or, "{ fuzzy: { field: title, value: foo } }"},
      {"foo~2", Operator::Or, "{ fuzzy: { field: title, value: foo, fuzziness: 2.0 } }"},
      {"\"red car\"~3", Operator::Or,
       "{ phrase: { field: title, query: red car, slop: 3, analyzer: None } }"},
      {"body:\"red car\"", Operator::Or,
       "{ phrase: { field: body, query: red car, slop: 0, analyzer: None } }"},
      {"[1 TO 5]", Operator::Or,
       "{ range: { field: title, gte: String(\"1\"), lte: String(\"5\") } }"},
      {"{1 TO 5}", Operator::Or,
       "{ range: { field: title, gt: String(\"1\"), lt: String(\"5\") } }"},
      {"car^2", Operator::Or,
       "error: Errors occurs when perform searching: syntax error in query: not implemented: "
       "Boost(Term(\"car\"), 2.0) is not implemented yet"},
      {"~~", Operator::Or,
       "error: Errors occurs when perform searching: syntax error in query: invalid query, "
       "syntax error: cannot parse \"~~\" (step: term characters)"},
  };
  // The query text is added to a failure message, since all rows share one assertion.
  for (const Case& c : cases) {
    EXPECT_EQ(converted(c.text, c.op), c.want) << c.text;
  }
}

// The debug form prints defaults too, so it can pin members that the text form hides.
TEST(QueryStringToQuery, LeafParameters) {
  // Pins the two flags the conversion turns off, along with the defaults it leaves alone, such as
  // max_expansions 50. A changed default in the query type fails here even if the conversion is
  // untouched.
  EXPECT_EQ(converted("foo", Operator::Or, true),
            "Match(MatchQuery { field: \"title\", query: \"foo\", analyzer: None, "
            "auto_generate_synonyms_phrase_query: false, boost: 1.0, fuzziness: None, "
            "max_expansions: 50, prefix_length: 0, fuzzy_transpositions: false, fuzzy_rewrite: "
            "ConstantScore, lenient: false, operator: Or, minimum_should_match: None, "
            "zero_terms_query: None, cross_fields_strategy: BestFields })");
  // The relation and the boost of 0.0 do not appear in the text form of a range, so this is where
  // they are checked.
  EXPECT_EQ(converted("[a TO b]", Operator::Or, true),
            "Range(RangeQuery { field: \"title\", gt: None, gte: Some(String(\"a\")), lt: None, "
            "lte: Some(String(\"b\")), format: None, relation: Intersects, time_zone: None, "
            "boost: 0.0 })");
  EXPECT_EQ(converted("fo*", Operator::Or, true),
            "Prefix(PrefixQuery { field: \"title\", value: String(\"fo\"), rewrite: "
            "ConstantScore, case_insensitive: false })");
}

// Building the nodes directly tests the converter's refusals without depending on what text the
// parser would need to produce them.
TEST(QueryStringToQuery, UnsupportedNodes) {
  QueryStringDefaults d{"f", Operator::Or};
  // MustNot is a separate kind from Not: `-dog` converts to a must_not clause, but this node is
  // refused.
  auto must_not = query_string_to_query(d, QueryStringNode::must_not(QueryStringNode::term("x")));
  // Stops the test here on an unexpected success, because the next check reads the error, which
  // exists only on failure.
  ASSERT_FALSE(must_not.has_value());
  EXPECT_EQ(must_not.error().to_string(),
            "Errors occurs when perform searching: syntax error in query: not implemented: "
            "MustNot(Term(\"x\")) is not implemented yet");
  // A group is neither a word nor a phrase, so the distance has nothing to apply to. The missing
  // distance plays no part in the refusal.
  auto fuzzy_group =
      query_string_to_query(d, QueryStringNode::fuzzy(QueryStringNode::group({}), std::nullopt));
  EXPECT_FALSE(fuzzy_group.has_value());
}

}  // namespace
}  // namespace vimo::engine
