// `LevenshteinAutomaton`: a DFA over UTF-8 bytes accepting the keys within a given edit
// distance of a query, counted in Unicode scalar values (insertion, deletion and
// substitution cost 1 each).
//
// Built once per query term from the rows of the edit-distance table, then only consulted
// byte by byte. Immutable after construction: one automaton may serve many streams on any
// threads. A query that is not valid UTF-8 has each bad byte read as U+FFFD.
//
// Layout: the bytes fall into a few classes that no state tells apart (each byte of the
// query's characters on its own, the rest cut only where UTF-8 needs it), and each state
// keeps one 16-bit transition per class, so a step is two table reads. The states after the
// leading bytes of characters that are not in the query (which only count continuation
// bytes) are shared by every state going to the same target. States that can go on with
// only a few bytes list them for the stream's lookups (`live_bytes`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/transducer/error.h"
#include "lib/transducer/src/automaton/automaton.h"

namespace vimo::transducer {

class LevenshteinAutomaton final : public Automaton {
 public:
  static constexpr std::size_t kStateLimit = 10000;
  // States with at most this many bytes going on list them.
  static constexpr std::size_t kFewBytes = 8;

  // Whether a build lists the few live bytes of its states for streams (`live_bytes`); a
  // walk of a decoded dictionary (FlatFst) steps every transition and never asks, and
  // without them `live_bytes` answers nothing, which streams also handle.
  enum class LiveBytes { kList, kSkip };

  // levenshtein_automaton_new; TooManyStates when the DFA needs more than kStateLimit
  // states (intermediate states of multi-byte characters included).
  static std::expected<LevenshteinAutomaton, LevenshteinBuildError> create(
      std::string_view query, std::uint32_t distance, LiveBytes live = LiveBytes::kList);

  AutomatonState start() const override { return 0; }
  bool is_match(AutomatonState s) const override { return s != kDeadState && match_[s] != 0; }
  bool can_match(AutomatonState s) const override { return s != kDeadState; }
  AutomatonState accept(AutomatonState s, std::uint8_t byte) const override {
    if (s == kDeadState) return kDeadState;
    const std::uint16_t t = transitions_[s * classes_ + class_of_[byte]];
    return t == kEmpty ? kDeadState : t;
  }
  std::optional<std::span<const std::uint8_t>> live_bytes(AutomatonState s) const override {
    if (s == kDeadState) return std::span<const std::uint8_t>();
    if (live_.empty()) return std::nullopt;
    const Live live = live_[s];
    if (live.count == kMany) return std::nullopt;
    return std::span<const std::uint8_t>(live_pool_.data() + live.offset, live.count);
  }

  // The table behind accept(), for walks that step one state on many bytes: the row of a
  // live state `s` is indexed by byte_class(byte) and holds the next state, or kNoState
  // where that is the dead state.
  static constexpr std::uint16_t kNoState = 0xFFFF;
  const std::uint16_t* row(AutomatonState s) const { return transitions_.data() + s * classes_; }
  const std::uint8_t* byte_classes() const { return class_of_.data(); }

  std::size_t state_count() const { return match_.size(); }
  std::size_t class_count() const { return classes_; }

 private:
  template <class Entry>
  friend class LevenshteinBuilder;
  // Transitions are 16-bit (kStateLimit states fit), which halves the table a walk reads.
  static constexpr std::uint16_t kEmpty = kNoState;
  static_assert(kStateLimit < kEmpty);
  static constexpr std::uint8_t kMany = 0xFF;

  struct Live {
    std::uint32_t offset = 0;
    std::uint8_t count = kMany;
  };

  std::array<std::uint8_t, 256> class_of_{};
  std::size_t classes_ = 1;
  std::vector<std::uint16_t> transitions_;  // `classes_` per state
  std::vector<std::uint8_t> match_;
  std::vector<Live> live_;
  std::vector<std::uint8_t> live_pool_;
};

// Decodes UTF-8 into scalar values, reading each invalid byte as U+FFFD.
std::vector<std::uint32_t> decode_utf8_lossy(std::string_view text);

}  // namespace vimo::transducer
