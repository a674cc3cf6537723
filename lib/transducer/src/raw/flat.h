// `FlatFst`: every node of an image decoded once into one array of plain records, for
// walks that visit many nodes (fuzzy and pattern expansions).
//
// A walk over the image decodes each node it reaches, every time it reaches it; the flat
// form pays that once, for the whole image. A node is one record of 32-bit words: its
// transition count and whether it is final, its final output, its input bytes (ascending,
// four a word), then a (target, output) pair per transition, a target being the word
// offset of the target's record. The records lie in depth-first order, first transitions
// first, so that a walk mostly moves forward through memory, and a visit reads one record.
// `walk` visits exactly the keys, in exactly the order, with exactly the values that an
// `FstStream` over the same automaton without bounds gives.
//
// It takes about 9 bytes a transition and 8 a node. Immutable once built: any number of
// threads may walk it at once. It does not refer to the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <string_view>
#include <vector>

#include "lib/transducer/error.h"
#include "lib/transducer/src/automaton/automaton.h"
#include "lib/transducer/src/automaton/levenshtein.h"
#include "lib/transducer/src/raw/fst.h"

namespace vimo::transducer {

class FlatFst {
 public:
  // Decodes every node reachable from the root. InvalidFormat when a node does not decode;
  // nothing when the image does not fit the flat form (an output above 32 bits, or more
  // than 2^32 - 1 words of records), whose walks then stay with the stream.
  static Result<std::optional<FlatFst>> decode(const FstImage& image);

  // Calls `visit(key, value)` for every key `aut` matches, in ascending byte order, until a
  // result of `visit` tests false, which is then returned; a default-made result otherwise.
  // `aut` is called as an FstStream calls it (its type known statically here).
  template <class A, class Visit>
  auto walk(const A& aut, Visit&& visit) const -> decltype(visit(std::string_view(), 0)) {
    return walk_impl<true>(aut, [&](std::string_view key, std::uint64_t value) {
      return visit(key, value);
    });
  }
  // walk() for a visitor of the values alone, `visit(value)`: the keys are not spelled out.
  template <class A, class Visit>
  auto walk_values(const A& aut, Visit&& visit) const -> decltype(visit(std::uint64_t{0})) {
    return walk_impl<false>(aut, [&](std::string_view, std::uint64_t value) {
      return visit(value);
    });
  }

  std::size_t node_count() const { return node_count_; }
  std::size_t memory_bytes() const { return words_.size() * sizeof(std::uint32_t); }

 private:
  template <bool kKeys, class A, class Visit>
  auto walk_impl(const A& aut, Visit&& visit) const -> decltype(visit(std::string_view(), 0));

  static constexpr std::uint32_t kFinalBit = 1u << 16;
  static std::uint32_t input_words(std::uint32_t count) { return (count + 3) / 4; }

  // A node being visited: its transitions into states that can match, [next, end) of the
  // walk's list of them.
  struct Frame {
    std::uint32_t next = 0;
    std::uint32_t end = 0;
    std::uint64_t output = 0;
  };
  struct Live {
    std::uint32_t pair = 0;  // word offset of the transition's (target, output)
    std::uint32_t input = 0;
    AutomatonState state = 0;
  };

  // A walk's working lists, kept by the thread from one walk to the next (a walk started
  // from a visitor, while another runs, takes its own).
  struct Scratch {
    std::vector<char> key;
    std::vector<Frame> stack;
    std::vector<Live> live;
    bool busy = false;
  };
  static Scratch& thread_scratch();

  std::vector<std::uint32_t> words_;  // the root's record first
  std::size_t node_count_ = 0;
};

template <bool kKeys, class A, class Visit>
auto FlatFst::walk_impl(const A& aut, Visit&& visit) const
    -> decltype(visit(std::string_view(), 0)) {
  using R = decltype(visit(std::string_view(), 0));
  if (words_.empty()) return R{};
  const std::uint32_t* words = words_.data();
  const AutomatonState start = aut.start();
  if ((words[0] & kFinalBit) != 0 && aut.is_match(start)) {
    if (R r = visit(std::string_view(), words[1]); !r) return r;
  }
  if (!aut.can_match(start)) return R{};
  // Keys and frames grow with the depth, the list of live transitions with the transitions
  // of the nodes on the path.
  Scratch own;
  Scratch& shared = thread_scratch();
  Scratch& scratch = shared.busy ? own : shared;
  struct Release {
    Scratch& scratch;
    ~Release() { scratch.busy = false; }
  } release{scratch};
  scratch.busy = true;
  std::vector<char>& key = scratch.key;
  std::vector<Frame>& stack = scratch.stack;
  std::vector<Live>& live = scratch.live;
  key.clear();
  stack.clear();
  if (live.size() < 1024) live.resize(1024);
  // Lists the transitions of the record at `at` into states that can match. Every one is
  // stepped and kept or not without a branch on the answer: which of a node's transitions
  // live is hard to predict, and a mispredicted branch each would cost more than the step.
  const auto push = [&](std::uint32_t at, std::uint64_t output, AutomatonState state) {
    const std::uint32_t count = words[at] & 0xFFFF;
    const std::uint32_t begin = stack.empty() ? 0 : stack.back().end;
    if (begin + count > live.size()) live.resize(2 * live.size() + count);
    Live* out = live.data() + begin;
    const auto* inputs = reinterpret_cast<const std::uint8_t*>(words + at + 2);
    const std::uint32_t pairs = at + 2 + input_words(count);
    std::uint32_t kept = 0;
    if constexpr (std::is_same_v<A, LevenshteinAutomaton>) {
      // Its states can all match but the dead one, and a state's steps are one row.
      const std::uint16_t* row = aut.row(state);
      const std::uint8_t* classes = aut.byte_classes();
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t next = row[classes[inputs[i]]];
        Live& entry = out[kept];
        entry.pair = pairs + 2 * i;
        entry.input = inputs[i];
        entry.state = next;
        kept += next != LevenshteinAutomaton::kNoState ? 1 : 0;
      }
    } else {
      for (std::uint32_t i = 0; i < count; ++i) {
        const AutomatonState next = aut.accept(state, inputs[i]);
        Live& entry = out[kept];
        entry.pair = pairs + 2 * i;
        entry.input = inputs[i];
        entry.state = next;
        kept += aut.can_match(next) ? 1 : 0;
      }
    }
    if (kept == 0) return false;  // nothing below goes on: no frame
    // The walk reads the records of the kept targets next: ask for them now.
    for (std::uint32_t i = 0; i < kept; ++i) __builtin_prefetch(words + words[out[i].pair]);
    Frame& frame = stack.emplace_back();
    frame.next = begin;
    frame.end = begin + kept;
    frame.output = output;
    return true;
  };
  if (!push(0, 0, start)) return R{};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.end) {
      stack.pop_back();
      if (kKeys && !key.empty()) key.pop_back();
      continue;
    }
    const Live step = live[frame.next++];
    const std::uint32_t target = words[step.pair];
    const std::uint64_t output = frame.output + words[step.pair + 1];
    if constexpr (kKeys) key.push_back(static_cast<char>(step.input));
    const std::uint32_t head = words[target];
    if ((head & kFinalBit) != 0 && aut.is_match(step.state)) {
      if (R r = visit(std::string_view(key.data(), key.size()), output + words[target + 1]); !r) {
        return r;
      }
    }
    // A leaf, or a node none of whose transitions can match: nothing below it.
    if ((head & 0xFFFF) == 0 || !push(target, output, step.state)) {
      if constexpr (kKeys) key.pop_back();
    }
  }
  return R{};
}

}  // namespace vimo::transducer
