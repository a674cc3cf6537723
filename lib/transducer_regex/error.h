// Errors of the regular-expression automaton that filters term-dictionary streams.
//
// `RegexAutomatonError` says why a pattern gave no automaton: it does not parse, its
// program or its DFA would be too large, or it uses a construct that a dictionary walk
// cannot honour (lazy repetition, word boundaries, empty-width assertions, raw bytes), or its
// construction was stopped by the caller.
// A plain value: copyable and movable between threads. `to_string()` gives the display text.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <variant>

#include "lib/common/variant_error.h"

namespace vimo::transducer_regex {

// The parser's report: the text around the fault, its character offset in the pattern
// and a description. `too_deep` marks a pattern nested beyond the parser's limit, which
// is reported without a position.
struct RegexSyntaxError {
  std::string near;
  std::size_t offset = 0;
  std::string description;
  bool too_deep = false;

  std::string to_string() const;
};

// The records of a RegexAutomatonError (declared apart so that the error can hold them).
struct RegexAutomatonErrorCases {
  struct Syntax {
    RegexSyntaxError error;
  };
  struct CompiledTooBig {
    std::size_t limit = 0;  // bytes
  };
  struct TooManyStates {
    std::size_t limit = 0;  // states
  };
  struct NoLazy {};
  struct NoWordBoundary {};
  struct NoEmpty {};
  struct NoBytes {};
  struct Stopped {};  // the caller's stop check ended the construction
  using Detail = std::variant<Syntax, CompiledTooBig, TooManyStates, NoLazy, NoWordBoundary,
                              NoEmpty, NoBytes, Stopped>;
};

class RegexAutomatonError : public RegexAutomatonErrorCases,
                            public VariantError<RegexAutomatonErrorCases::Detail> {
 public:
  using VariantError::VariantError;

  std::string to_string() const;
};

template <class T>
using Result = std::expected<T, RegexAutomatonError>;

}  // namespace vimo::transducer_regex
