// `FstStream`: visits the keys of an image in ascending byte order between optional
// bounds, keeping only those an `Automaton` accepts and skipping every branch it cannot:
// a transition into a state that cannot match is passed over without reading its target,
// and a node whose state goes on with only a few bytes has just those looked up.
//
// The stream borrows the image and the automaton: both must outlive it. It belongs to one
// thread. Its memory grows only with the current key (one frame per byte). A damaged image
// ends the stream with `InvalidFormat`; after the end or an error `next()` keeps returning
// the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/transducer/error.h"
#include "lib/transducer/src/automaton/automaton.h"
#include "lib/transducer/src/automaton/levenshtein.h"
#include "lib/transducer/src/raw/fst.h"

namespace vimo::transducer {

struct StreamBound {
  enum class Kind { kUnbounded, kIncluded, kExcluded };
  Kind kind = Kind::kUnbounded;
  std::string key;

  static StreamBound unbounded() { return {}; }
  static StreamBound included(std::string_view k) { return {Kind::kIncluded, std::string(k)}; }
  static StreamBound excluded(std::string_view k) { return {Kind::kExcluded, std::string(k)}; }
};

struct StreamItem {
  std::string_view key;  // valid until the next call of next()
  std::uint64_t value = 0;
};

class FstStream {
 public:
  // fst_stream_new.
  static Result<FstStream> create(const FstImage& image, const Automaton& automaton,
                                  StreamBound lower = {}, StreamBound upper = {});
  // A stream over every key.
  static Result<FstStream> all(const FstImage& image) { return create(image, always_match_); }

  // fst_stream_next: the next key and value, or nothing at the end.
  Result<std::optional<StreamItem>> next();

  // fst_stream_collect_strings: every remaining pair, keys as text; KeyNotUtf8 on the
  // first key that is not UTF-8.
  Result<std::vector<std::pair<std::string, std::uint64_t>>> collect_strings();
  // Every remaining pair with the keys as bytes.
  Result<std::vector<std::pair<std::string, std::uint64_t>>> collect();

 private:
  // A node being visited: its transitions in order, or, when `by_live` is set, the
  // transitions on the automaton's few live bytes (`index` counts those then).
  struct Frame {
    FstNode node;
    std::uint32_t index = 0;
    std::uint64_t output = 0;
    AutomatonState state = 0;
    bool by_live = false;
    const std::uint8_t* live = nullptr;
    std::uint32_t live_count = 0;
  };

  FstStream(const FstImage& image, const Automaton& automaton, StreamBound upper)
      : image_(&image),
        automaton_(&automaton),
        levenshtein_(dynamic_cast<const LevenshteinAutomaton*>(&automaton)),
        upper_(std::move(upper)) {}
  Result<void> seek_lower(const StreamBound& lower);
  // The walk, with the calls into the automaton bound statically when its type is known.
  template <class A>
  Result<std::optional<StreamItem>> advance(const A& aut);
  bool exceeds_upper() const;
  void finish() { stack_.clear(); }
  std::string_view key() const { return {key_.data(), key_.size()}; }

  static const AlwaysMatch always_match_;

  const FstImage* image_;
  const Automaton* automaton_;
  const LevenshteinAutomaton* levenshtein_ = nullptr;  // the same automaton, when it is one
  StreamBound upper_;
  std::vector<char> key_;  // the current key's bytes
  std::optional<std::uint64_t> empty_output_;
  std::vector<Frame> stack_;
};

}  // namespace vimo::transducer
