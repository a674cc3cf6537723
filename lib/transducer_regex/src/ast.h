// The expression tree of a regular expression, as the parser (parse.h) produces it and the
// compiler (compile.h) consumes it. Character classes are sorted lists of disjoint scalar
// ranges; case-insensitive literals already arrive as classes of their case variants.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vimo::transducer_regex {

struct ScalarRange {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
};

struct Node {
  enum class Kind {
    kEmpty,
    kLiteral,       // `literal`: one scalar value
    kClass,         // `ranges`
    kAssertion,     // start or end of line or text
    kWordBoundary,  // \b, \B
    kBytes,         // anything that matches raw bytes rather than characters
    kGroup,         // children[0]
    kRepeat,        // children[0], min, max (none: unbounded), greedy
    kConcat,        // children
    kAlternate,     // children
  };

  Kind kind = Kind::kEmpty;
  std::uint32_t literal = 0;
  std::vector<ScalarRange> ranges;
  std::uint32_t min = 0;
  std::optional<std::uint32_t> max;
  bool greedy = true;
  std::vector<std::unique_ptr<Node>> children;

  explicit Node(Kind k) : kind(k) {}
};

using NodePtr = std::unique_ptr<Node>;

}  // namespace vimo::transducer_regex
