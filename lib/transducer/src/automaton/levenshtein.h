// `LevenshteinAutomaton`: a DFA over UTF-8 bytes accepting the keys within a given edit
// distance of a query, counted in Unicode scalar values (insertion, deletion and
// substitution cost 1 each).
//
// Built once per query term from the rows of the edit-distance table, then only consulted
// byte by byte. Immutable after construction: one automaton may serve many streams on any
// threads. A query that is not valid UTF-8 has each bad byte read as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "lib/transducer/error.h"
#include "lib/transducer/src/automaton/automaton.h"

namespace vimo::transducer {

class LevenshteinAutomaton final : public Automaton {
 public:
  static constexpr std::size_t kStateLimit = 10000;

  // levenshtein_automaton_new; TooManyStates when the DFA needs more than kStateLimit
  // states (intermediate states of multi-byte characters included).
  static std::expected<LevenshteinAutomaton, LevenshteinBuildError> create(std::string_view query,
                                                                           std::uint32_t distance);

  AutomatonState start() const override { return 0; }
  bool is_match(AutomatonState s) const override { return s != kDeadState && match_[s] != 0; }
  bool can_match(AutomatonState s) const override { return s != kDeadState; }
  AutomatonState accept(AutomatonState s, std::uint8_t byte) const override {
    if (s == kDeadState) return kDeadState;
    const std::uint32_t t = transitions_[s * 256 + byte];
    return t == kEmpty ? kDeadState : t;
  }

  std::size_t state_count() const { return match_.size(); }

 private:
  friend class LevenshteinBuilder;
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};

  std::vector<std::uint32_t> transitions_;  // 256 per state
  std::vector<std::uint8_t> match_;
};

// Decodes UTF-8 into scalar values, reading each invalid byte as U+FFFD.
std::vector<std::uint32_t> decode_utf8_lossy(std::string_view text);

}  // namespace vimo::transducer
