// The conversion of a query-string parse tree into the structured Query the planner runs,
// and the one-call rewrite of a `query_string` query (parse, then convert).
//
// Words become match queries, quoted phrases phrase queries, `x*` prefix, `*x` suffix and
// other patterns wildcard queries, `x~n` fuzzy queries (or sloppy phrases), `[a TO b]` and
// `{a TO b}` range queries with text bounds, and AND / OR / NOT / +, - and groups boolean
// queries. In a list of clauses (a group, an AND, an OR) a `+x` clause is a must clause and
// a `-x` or `NOT x` clause a must_not clause of the list's own bool query, so `a -b` means
// a without b under either operator and `+a b` requires a. Every leaf targets the default field in force at its place (`name:` sets it for
// its subtree, innermost wins). Boost suffixes (car^2) are not supported and fail.
// Pure; any thread may call these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/src/error/error.h"
#include "lib/engine/src/search/parser/query_string_node.h"
#include "lib/engine/src/search/query/query.h"

namespace vimo::engine {

// The conversion's defaults: those of the `query_string` query (or the search context).
struct QueryStringDefaults {
  std::string default_field = "*";
  Operator default_operator = Operator::Or;
};

// Fails with SearchError SyntaxError "not implemented: <node debug form> is not implemented
// yet" for Boost and MustNot nodes (and a Fuzzy node over anything but a Term or Phrase).
Result<Query> query_string_to_query(const QueryStringDefaults& defaults,
                                    const QueryStringNode& root);

// A BooleanQuery of the converted nodes of each present list, in order; an empty filter and
// minimum_should_match 0.
Result<BooleanQuery> build_boolean_query(
    const QueryStringDefaults& defaults, const std::optional<std::vector<QueryStringNode>>& must,
    const std::optional<std::vector<QueryStringNode>>& must_not,
    const std::optional<std::vector<QueryStringNode>>& should);

// gte/lte (or gt/lt when exclusive) as text terms, relation Intersects, boost 0.0.
RangeQuery build_range_query(std::string field, std::string lower, std::string upper,
                             bool exclusive);

// Parses `query.query` and converts it with the query's default field and operator. A
// syntax error fails with SearchError SyntaxError "invalid query, syntax error: " and the
// rendering of the parse failure.
Result<Query> rewrite_query_string(const QueryStringQuery& query);

}  // namespace vimo::engine
