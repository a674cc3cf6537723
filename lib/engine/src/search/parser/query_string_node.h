// QueryStringNode: the parse tree of the query-string syntax (what a user types into a
// `query_string` query), produced by parse_query_string and turned into a structured Query
// by query_string_to_query.
//
// One record for the fourteen kinds; which members a kind uses is listed with each
// factory. A node owns its children; copying a node copies its subtree. Plain value; any
// thread may read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vimo::engine {

struct QueryStringNode {
  enum class Kind : std::uint8_t {
    Term,
    Phrase,
    Field,
    And,
    Or,
    Not,
    Boost,
    Wildcard,
    Fuzzy,
    Range,
    ExclusiveRange,
    Group,
    MustNot,  // part of the syntax tree, never produced by the parser
    Must,
  };

  Kind kind = Kind::Group;
  // Term, Phrase (without the quotes) and Wildcard: the text. Field: the field name.
  // Range and ExclusiveRange: the lower bound.
  std::string text;
  std::string upper;  // Range and ExclusiveRange: the upper bound
  // And, Or and Group: the list. Field, Not, Boost, Fuzzy, MustNot and Must: the one child.
  std::vector<QueryStringNode> children;
  // Boost: the factor (always present). Fuzzy: the distance, when one was given.
  std::optional<float> number;

  static QueryStringNode term(std::string text);
  static QueryStringNode phrase(std::string text);
  static QueryStringNode wildcard(std::string text);
  static QueryStringNode field(std::string name, QueryStringNode child);
  static QueryStringNode and_of(std::vector<QueryStringNode> children);
  static QueryStringNode or_of(std::vector<QueryStringNode> children);
  static QueryStringNode group(std::vector<QueryStringNode> children);
  static QueryStringNode not_of(QueryStringNode child);
  static QueryStringNode must(QueryStringNode child);
  static QueryStringNode must_not(QueryStringNode child);
  static QueryStringNode boost(QueryStringNode child, float factor);
  static QueryStringNode fuzzy(QueryStringNode child, std::optional<float> distance);
  static QueryStringNode range(std::string lower, std::string upper);
  static QueryStringNode exclusive_range(std::string lower, std::string upper);

  // REQUIRES: a kind with one child.
  const QueryStringNode& child() const { return children.front(); }
};

// The kind name ("Term", "ExclusiveRange").
const char* query_string_kind_name(QueryStringNode::Kind kind);

// Kind name and parts in parentheses: Term("foo"), Field("title", Fuzzy(Term("foo"),
// Some(2.0))), Group([Term("a"), Term("b")]), Boost(Term("car"), 2.0), Range("1", "5").
std::string debug_form(const QueryStringNode& node);
void append_debug_form(std::string& out, const QueryStringNode& node);

}  // namespace vimo::engine
