// parse_query_string: the query-string syntax (words, quoted phrases, field prefixes,
// AND / OR / NOT, plus and minus, parentheses, ranges, wildcards, fuzzy and boost suffixes)
// into a QueryStringNode tree.
//
// The grammar is a list of ordered alternatives (the first that succeeds wins, a later one
// is tried on the same text). The parser memoises clause results by the text they start
// at, so the re-tries of the alternatives cost nothing extra and parsing time stays linear
// in the input whatever the nesting. Nesting (parentheses, `a:b:c` field chains, `+a:-b:`
// operand chains) is capped at kMaxQueryStringDepth clause levels: a deeper text fails with
// a syntax error instead of exhausting the stack.
//
// Pure; any thread may call it.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "lib/engine/src/search/parser/query_string_node.h"

namespace vimo::engine {

inline constexpr int kMaxQueryStringDepth = 32;

struct QueryStringParse {
  QueryStringNode root;
  std::string_view remaining;  // text an element could not consume; callers ignore it
};

// Where and at which step the parse failed.
struct QueryStringSyntaxError {
  std::string remainder;  // the unparsed text at the failed step
  std::string step;       // e.g. "term characters", "exponent digits"

  // cannot parse "~~" (step: term characters)
  std::string to_string() const;
};

// REQUIRES: nothing; any bytes are accepted (invalid UTF-8 reads as single characters that
// are no letter). `remaining` points into `text`.
std::expected<QueryStringParse, QueryStringSyntaxError> parse_query_string(std::string_view text);

}  // namespace vimo::engine
