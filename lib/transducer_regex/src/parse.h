// A parser for the common regular-expression syntax: literals and escapes, the dot,
// bracket classes (with ranges, negation, POSIX names and nested classes), Perl classes
// (\d \w \s, Unicode-aware), Unicode classes (\p{..}, \P{..}, \pL), groups (capturing,
// non-capturing, named), alternation, the repetitions ? * + {n} {n,} {n,m} with their
// lazy forms, and the flags i, m, s, U, u, x inline or scoped.
//
// Unicode property sets and case folding come from ICU. Nesting (groups, classes and
// stacked repetitions) is capped, so a hostile pattern cannot exhaust the stack.
// Pure; any thread may call it.
#pragma once

#include <string_view>

#include "lib/transducer_regex/error.h"
#include "lib/transducer_regex/src/ast.h"

namespace vimo::transducer_regex {

inline constexpr int kNestLimit = 250;

std::expected<NodePtr, RegexSyntaxError> parse_regex(std::string_view pattern);

}  // namespace vimo::transducer_regex
