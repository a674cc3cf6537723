// The filter a term-dictionary stream walks with: a deterministic automaton over key bytes.
//
// A stream asks `start` once, `accept` for every byte it follows, `can_match` before it
// descends (a false answer prunes the branch) and `is_match` on every key it reaches. Before
// it visits a node's transitions it asks `live_bytes`: when a state can go on with only a
// few bytes, the stream looks those up instead of trying every transition.
// States are plain numbers whose meaning belongs to the automaton. Implementations are
// immutable once built, so one automaton may serve any number of streams on any threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vimo::transducer {

using AutomatonState = std::uint64_t;

class Automaton {
 public:
  virtual ~Automaton() = default;
  virtual AutomatonState start() const = 0;
  virtual bool is_match(AutomatonState state) const = 0;
  virtual bool can_match(AutomatonState state) const = 0;
  virtual AutomatonState accept(AutomatonState state, std::uint8_t byte) const = 0;
  // The bytes, ascending, on which `state` may lead to a state that can match, when the
  // automaton knows them to be few (every other byte must lead to one that cannot match);
  // nothing when they are many or not known. The span lives as long as the automaton.
  virtual std::optional<std::span<const std::uint8_t>> live_bytes(AutomatonState) const {
    return std::nullopt;
  }
};

// Everything matches.
class AlwaysMatch final : public Automaton {
 public:
  AutomatonState start() const override { return 0; }
  bool is_match(AutomatonState) const override { return true; }
  bool can_match(AutomatonState) const override { return true; }
  AutomatonState accept(AutomatonState, std::uint8_t) const override { return 0; }
};

// Keys that begin with the given bytes.
class PrefixAutomaton final : public Automaton {
 public:
  explicit PrefixAutomaton(std::string_view prefix) : prefix_(prefix) {}

  // States: a position k < prefix length while running, kDone, kDead.
  static constexpr AutomatonState kDone = ~AutomatonState{0} - 1;
  static constexpr AutomatonState kDead = ~AutomatonState{0};

  AutomatonState start() const override { return prefix_.empty() ? kDone : 0; }
  bool is_match(AutomatonState s) const override { return s == kDone; }
  bool can_match(AutomatonState s) const override { return s != kDead; }
  AutomatonState accept(AutomatonState s, std::uint8_t byte) const override {
    if (s == kDone || s == kDead) return s;
    if (s < prefix_.size() && static_cast<std::uint8_t>(prefix_[s]) == byte) {
      return s + 1 == prefix_.size() ? kDone : s + 1;
    }
    return kDead;
  }

 private:
  std::string prefix_;
};

// A DFA whose states are numbered from 0 (the start) with `kDeadState` for the dead state:
// the shape shared by the Levenshtein and regular-expression automata.
inline constexpr AutomatonState kDeadState = ~AutomatonState{0};

}  // namespace vimo::transducer
