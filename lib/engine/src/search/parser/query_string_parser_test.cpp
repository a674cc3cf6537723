/*
 * Checks the parser by comparing printed results with literal strings. tree renders a parse tree
 * compactly and outcome turns either a tree or a syntax error into one string, so accepted and
 * rejected inputs can be listed in plain tables. Two further tests look at debug_form and at the
 * nesting cap, where the size of the input matters more than its shape.
 */
#include "lib/engine/src/search/parser/query_string_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib/json/format.h"

namespace vimo::engine {
namespace {

using Kind = QueryStringNode::Kind;

// Kind[parts] with texts bare: Group[Term[foo], Fuzzy[Term[a], 2.0]].
std::string tree(const QueryStringNode& n) {
  std::string out = query_string_kind_name(n.kind);
  out += '[';
  // The debug layout keeps the fraction of whole numbers, hence the "2.0" in the expected trees.
  auto f32 = [](float v) { return json::format_f32(v, json::FloatLayout::kDebug); };
  switch (n.kind) {
    case Kind::Term:
    case Kind::Phrase:
    case Kind::Wildcard:
      out += n.text;
      break;
    case Kind::Field:
      out += n.text + ", " + tree(n.child());
      break;
    case Kind::Range:
    case Kind::ExclusiveRange:
      out += n.text + ", " + n.upper;
      break;
    case Kind::Boost:
      // A Boost always carries its factor, so it is read without a check; the distance of a Fuzzy
      // can be absent and then prints as None.
      out += tree(n.child()) + ", " + f32(*n.number);
      break;
    case Kind::Fuzzy:
      out += tree(n.child()) + ", " + (n.number ? f32(*n.number) : "None");
      break;
    // The remaining kinds hold nothing but children. An empty list prints as bare brackets, as in
    // "Group[]".
    default:
      for (std::size_t i = 0; i < n.children.size(); ++i) {
        if (i > 0) out += ", ";
        out += tree(n.children[i]);
      }
  }
  return out + ']';
}

// Drops the remaining text, so a case cannot show whether all input was consumed.
std::string outcome(std::string_view text) {
  auto r = parse_query_string(text);
  if (!r) return "error: " + r.error().to_string();
  return tree(r->root);
}

TEST(ParseQueryString, Trees) {
  struct Case {
    std::string_view text;
    std::string_view tree;
  };
  // Several rows pin precedence. In "a OR b AND c" the disjunction stops before AND, and "AND c"
  // is then read as a second element, which gives an And with one child beside the Or.
  const Case cases[] = {
      {"hello", "Term[hello]"},
      {"hello!", "Term[hello!]"},
      {"(", "Term[(]"},
      {"  foo bar ", "Group[Term[foo], Term[bar]]"},
      {"foo AND bar", "And[Term[foo], Term[bar]]"},
      {"a AND b AND c", "Group[And[Term[a], Term[b]], And[Term[c]]]"},
      {"AND foo", "Term[foo]"},
      {"a OR b OR c", "Or[Term[a], Term[b], Term[c]]"},
      {"a OR b AND c", "Group[Or[Term[a], Term[b]], And[Term[c]]]"},
      {"OR foo", "Term[foo]"},
      {"NOT foo", "Not[Term[foo]]"},
      {"-foo", "Not[Term[foo]]"},
      {"foo -bar", "Group[Term[foo], Not[Term[bar]]]"},
      {"+foo", "Must[Term[foo]]"},
      {"-(a b)", "Not[Group[Group[Term[a], Term[b]]]]"},
      {"a AND -(b c)", "Group[And[Term[a], Not[Term[(b]]], Term[c)]]"},
      {"title:foo~2", "Field[title, Fuzzy[Term[foo], 2.0]]"},
      {"ANDROID phone", "Group[And[Term[ROID]], Term[phone]]"},
      {"ORANGE juice", "Group[Term[ANGE], Term[juice]]"},
      {"title:car", "Field[title, Term[car]]"},
      {"title: car", "Field[title, Term[car]]"},
      {"title:\"red car\"", "Field[title, Phrase[red car]]"},
      {"fo*", "Wildcard[fo*]"},
      {"f?o", "Wildcard[f?o]"},
      {"foo?", "Wildcard[foo?]"},
      {"foo~", "Fuzzy[Term[foo], None]"},
      {"foo~2", "Fuzzy[Term[foo], 2.0]"},
      {"\"a b\"~1", "Fuzzy[Phrase[a b], 1.0]"},
      {"car^2", "Boost[Term[car], 2.0]"},
      {"title:car^2", "Boost[Term[title:car], 2.0]"},
      {"car^.5e1 x", "Group[Boost[Term[car], 5.0], Term[x]]"},
      {"car^nan", "Boost[Term[car], NaN]"},
      {"car^InFinity", "Group[Boost[Term[car], inf], Term[inity]]"},
      {"[1 TO 5]", "Range[1, 5]"},
      {"{a TO z}", "ExclusiveRange[a, z]"},
      {"[ 1 TO 5]", "Group[Term[[], Term[1], Term[TO], Term[5]]]"},
      {"(a b)", "Group[Group[Term[a], Term[b]]]"},
      {"(a)", "Group[Term[a]]"},
      {"((a))", "Group[Group[Term[a]]]"},
      {"()", "Group[Group[]]"},
      {"(a", "Term[(a]"},
      {"", "Group[]"},
      {" \t\u3000 ", "Group[]"},
      {"名字:搜索 引擎", "Group[Field[名字, Term[搜索]], Term[引擎]]"},
      {"+a:-b", "Must[Field[a, Not[Term[b]]]]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.text), c.tree) << c.text;
  }
}

TEST(ParseQueryString, SyntaxErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The quoted part shows where the parser stood. "car^x" fails only after "car" was accepted as a
  // term, because nothing can start at the caret; "car^2e" stops at the end of the text, and the
  // sign in "foo~2e+ bar" is already consumed.
  const Case cases[] = {
      {"~~", "error: cannot parse \"~~\" (step: term characters)"},
      {"car^x", "error: cannot parse \"^x\" (step: term characters)"},
      {"car^2e", "error: cannot parse \"\" (step: exponent digits)"},
      {"foo~2e", "error: cannot parse \"\" (step: exponent digits)"},
      {"foo~2e+ bar", "error: cannot parse \" bar\" (step: exponent digits)"},
      {"a & b", "error: cannot parse \"& b\" (step: term characters)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.text), c.error) << c.text;
  }
}

TEST(ParseQueryString, DebugFormOfNodes) {
  // A backslash does not escape a quote: the phrase ends at the quote right after it and holds x
  // and the backslash, and the rest, y with a quote, becomes a term.
  auto r = parse_query_string("title:foo~2 \"x\\\"y\" [1 TO 5] a*");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(debug_form(r->root),
            "Group([Field(\"title\", Fuzzy(Term(\"foo\"), Some(2.0))), Phrase(\"x\\\\\"), "
            "Term(\"y\\\"\"), Range(\"1\", \"5\"), Wildcard(\"a*\")])");
}

// Nesting is capped with a syntax error, whatever the construct; below the cap it parses.
TEST(ParseQueryString, DeepNestingIsASyntaxError) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // One text for each way to recurse: groups, field chains, signed operands, and groups that hold
  // another element first. The counts are far above the cap, so a path that skipped the depth
  // check would recurse thousands of levels.
  const std::string too_deep[] = {
      repeat("(", 10000) + "a" + repeat(")", 10000),
      repeat("a:", 10000) + "b c",
      repeat("+a:-b:", 5000) + "c d",
      repeat("(x ", 5000) + repeat(")", 5000),
  };
  for (const std::string& text : too_deep) {
    auto r = parse_query_string(text);
    ASSERT_FALSE(r.has_value()) << text.substr(0, 40);
    EXPECT_EQ(r.error().step, "nesting deeper than 32 clauses");
  }
  // Twenty parentheses and the clause inside them make 21 levels, below the cap of 32. Each pair
  // adds one Group around the Group that the two terms form.
  auto ok = parse_query_string(repeat("(", 20) + "a b" + repeat(")", 20));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(debug_form(ok->root),
            repeat("Group([", 20) + "Group([Term(\"a\"), Term(\"b\")])" + repeat("])", 20));
  // A long flat text and a long NOT chain are not nesting.
  EXPECT_TRUE(parse_query_string(repeat("NOT a ", 10000)).has_value());
  // The disjunction collects its clauses in a loop, so ten thousand of them stay at the same
  // depth.
  EXPECT_TRUE(parse_query_string(repeat("a OR ", 10000) + "b").has_value());
}

}  // namespace
}  // namespace vimo::engine
