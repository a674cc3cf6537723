// `RegexAutomaton`: a regular expression turned into a DFA over UTF-8 bytes, which a
// term-dictionary stream walks to select the keys that the pattern matches as a whole
// (no implicit prefix or suffix).
//
// Built in three steps: parse (parse.h), compile to byte instructions (compile.h), and
// the subset construction below, capped at kStateLimit states. Immutable afterwards: one
// automaton may serve many streams on any threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "lib/transducer/src/automaton/automaton.h"
#include "lib/transducer_regex/error.h"
#include "lib/transducer_regex/src/compile.h"

namespace vimo::transducer_regex {

using transducer::AutomatonState;
using transducer::kDeadState;

class RegexAutomaton final : public transducer::Automaton {
 public:
  static constexpr std::size_t kStateLimit = 1000;

  // Asked before each state's transitions are computed: true stops the construction with
  // RegexAutomatonError::Stopped (a caller's time is up).
  using StopCheck = std::function<bool()>;

  // regex_automaton_new.
  static Result<RegexAutomaton> create(std::string_view pattern, const StopCheck* stop = nullptr);
  // The subset construction over a compiled program (whose last instruction is Match).
  static Result<RegexAutomaton> from_program(std::vector<Inst> program,
                                             std::size_t state_limit = kStateLimit,
                                             const StopCheck* stop = nullptr);

  AutomatonState start() const override { return 0; }
  bool is_match(AutomatonState s) const override { return s != kDeadState && match_[s] != 0; }
  bool can_match(AutomatonState s) const override { return s != kDeadState; }
  AutomatonState accept(AutomatonState s, std::uint8_t byte) const override {
    if (s == kDeadState) return kDeadState;
    const std::uint32_t t = transitions_[s * 256 + byte];
    return t == kEmpty ? kDeadState : t;
  }

  std::size_t state_count() const { return match_.size(); }
  const std::vector<Inst>& program() const { return program_; }

 private:
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};

  std::vector<Inst> program_;
  std::vector<std::uint32_t> transitions_;  // 256 per state
  std::vector<std::uint8_t> match_;
};

}  // namespace vimo::transducer_regex
