/*
 * Turns query text into a structured query: the text is parsed into a tree, and the tree is
 * converted by recursion from its root. Each call carries the default field and operator in force
 * at its node; a field node passes changed defaults down to its own child only, so siblings are
 * unaffected. Leaves become single queries, while lists and signs become bool queries. The first
 * node that cannot be converted ends the whole conversion with a syntax error, and no partial
 * query is returned.
 */
#include "lib/engine/src/search/parser/query_string_convert.h"

#include <utility>

#include "lib/common/strings.h"
#include "lib/common/try.h"
#include "lib/engine/src/search/parser/query_string_parser.h"

namespace vimo::engine {
namespace {

using Kind = QueryStringNode::Kind;

Error syntax_error(std::string message) {
  return SearchRequestError(SearchRequestError::SyntaxError{std::move(message)});
}

// The message shows the node with its whole subtree, so `car^2` is reported as Boost(Term("car"),
// 2.0).
Error not_implemented(const QueryStringNode& node) {
  return syntax_error("not implemented: " + debug_form(node) + " is not implemented yet");
}

// The two flags are turned off explicitly because the query's own defaults are not relied on for
// them.
MatchQuery match_query(const QueryStringDefaults& d, std::string text) {
  MatchQuery q;
  q.field = d.default_field;
  q.query = std::move(text);
  q.operator_ = d.default_operator;
  q.auto_generate_synonyms_phrase_query = false;
  q.fuzzy_transpositions = false;
  return q;  // every other member keeps the reader's default
}

// A slop of 0 is a plain quoted phrase; `"red car"~3` arrives here with 3. No analyzer is named.
PhraseQuery phrase_query(const QueryStringDefaults& d, std::string text, float slop) {
  return PhraseQuery{d.default_field, std::move(text), std::nullopt, slop};
}

// The leading star is tested first, so `*o*` becomes a suffix query for `o*`, with the second star
// left in the value. `f?o*` becomes a prefix query for `f?o`, and `f*o`, with no star at either
// end, a wildcard query. A lone `*` gives a suffix query with empty text.
Query pattern_query(const QueryStringDefaults& d, const std::string& pattern) {
  if (!pattern.empty() && pattern.front() == '*') {
    return SuffixQuery{d.default_field, Term::string(pattern.substr(1)), {}, false};
  }
  if (!pattern.empty() && pattern.back() == '*') {
    return PrefixQuery{d.default_field, Term::string(remove_last_star(pattern)), {}, false};
  }
  return WildcardQuery{d.default_field, Term::string(pattern), {}, false};
}

// Keeps the order of the nodes and stops at the first one that fails.
Result<std::vector<Query>> convert_all(const QueryStringDefaults& d,
                                       const std::vector<QueryStringNode>& nodes) {
  std::vector<Query> out;
  out.reserve(nodes.size());
  for (const QueryStringNode& node : nodes) out.push_back(VIMO_TRY(query_string_to_query(d, node)));
  return out;
}

// The clauses of one list of the tree (a group, an AND or an OR): a `+x` child is required
// and a `-x` child excluded by the list's own bool query, the others go to `plain`.
Result<BooleanQuery> clause_list(const QueryStringDefaults& d,
                                 const std::vector<QueryStringNode>& children,
                                 std::vector<Query> BooleanQuery::* plain) {
  BooleanQuery q;
  for (const QueryStringNode& child : children) {
    // The sign is unwrapped and its operand converted directly, so it does not become a nested
    // bool query. For `+a OR b` the plain list is `should`, which gives must [a] and should [b].
    if (child.kind == Kind::Must) {
      q.must.push_back(VIMO_TRY(query_string_to_query(d, child.child())));
    } else if (child.kind == Kind::Not) {
      q.must_not.push_back(VIMO_TRY(query_string_to_query(d, child.child())));
    } else {
      (q.*plain).push_back(VIMO_TRY(query_string_to_query(d, child)));
    }
  }
  return q;
}

}  // namespace

// Both bounds are set and share one kind: `[1 TO 5]` fills gte and lte, `{1 TO 5}` fills gt and
// lt, and the other pair stays unset. Bounds are string terms even when they look like numbers.
RangeQuery build_range_query(std::string field, std::string lower, std::string upper,
                             bool exclusive) {
  RangeQuery q;
  q.field = std::move(field);
  (exclusive ? q.gt : q.gte) = Term::string(std::move(lower));
  (exclusive ? q.lt : q.lte) = Term::string(std::move(upper));
  q.relation = RangeRelation::Intersects;
  q.boost = 0.0f;
  return q;
}

// An absent list leaves its clause empty. Signed nodes are not unwrapped here as clause_list does,
// so a Must node in a list becomes a bool query of its own.
Result<BooleanQuery> build_boolean_query(
    const QueryStringDefaults& defaults, const std::optional<std::vector<QueryStringNode>>& must,
    const std::optional<std::vector<QueryStringNode>>& must_not,
    const std::optional<std::vector<QueryStringNode>>& should) {
  BooleanQuery q;
  if (must) q.must = VIMO_TRY(convert_all(defaults, *must));
  if (must_not) q.must_not = VIMO_TRY(convert_all(defaults, *must_not));
  if (should) q.should = VIMO_TRY(convert_all(defaults, *should));
  return q;
}

Result<Query> query_string_to_query(const QueryStringDefaults& defaults,
                                    const QueryStringNode& node) {
  const QueryStringDefaults& d = defaults;
  switch (node.kind) {
    case Kind::Term:
      return match_query(d, node.text);
    case Kind::Phrase:
      return phrase_query(d, node.text, 0.0f);
    // Only the field is replaced; the operator is carried on. In `a:b:c` the inner name replaces
    // the outer one before the word is reached, so the match is on field b.
    case Kind::Field:
      return query_string_to_query(QueryStringDefaults{node.text, d.default_operator},
                                   node.child());
    case Kind::And:
      return VIMO_TRY(clause_list(d, node.children, &BooleanQuery::must));
    case Kind::Or:
      return VIMO_TRY(clause_list(d, node.children, &BooleanQuery::should));
    // A signed node that is converted by itself, not as a clause of a list, gets a bool query
    // holding just that one clause.
    case Kind::Must:
      return VIMO_TRY(build_boolean_query(d, node.children, std::nullopt, std::nullopt));
    case Kind::Not:
      return VIMO_TRY(build_boolean_query(d, std::nullopt, node.children, std::nullopt));
    // Plain clauses follow the default operator here, whereas explicit AND and OR ignore it. An
    // empty group gives a bool query without clauses.
    case Kind::Group:
      return VIMO_TRY(clause_list(
          d, node.children,
          d.default_operator == Operator::And ? &BooleanQuery::must : &BooleanQuery::should));
    case Kind::Wildcard:
      return pattern_query(d, node.text);
    // One number serves as edit distance over a word and as slop over a phrase; when absent it
    // counts as 0. Any other child, such as a group, is refused.
    case Kind::Fuzzy: {
      const QueryStringNode& child = node.child();
      float distance = node.number.value_or(0.0f);
      if (child.kind == Kind::Term) return FuzzyQuery{d.default_field, child.text, distance};
      if (child.kind == Kind::Phrase) return phrase_query(d, child.text, distance);
      return std::unexpected(not_implemented(node));
    }
    case Kind::Range:
    case Kind::ExclusiveRange:
      return build_range_query(d.default_field, node.text, node.upper,
                               node.kind == Kind::ExclusiveRange);
    // These kinds leave the switch for the error below, as would a new kind that has no case yet.
    case Kind::Boost:
    case Kind::MustNot:
      break;
  }
  return std::unexpected(not_implemented(node));
}

// A parse failure is wrapped in the same error type as an unsupported node, so callers tell the
// two apart only by the message.
Result<Query> rewrite_query_string(const QueryStringQuery& query) {
  auto parsed = parse_query_string(query.query);
  if (!parsed)
    return std::unexpected(
        syntax_error("invalid query, syntax error: " + parsed.error().to_string()));
  return query_string_to_query(QueryStringDefaults{query.default_field, query.default_operator},
                               parsed->root);
}

}  // namespace vimo::engine
