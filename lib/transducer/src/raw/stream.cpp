/*
 * Walks an image depth first with an explicit stack and yields matching keys in ascending byte
 * order. `create` places the stack at the lower bound through `seek_lower`; each `next` then
 * resumes the top frame and descends until it reaches an accepted key. Between calls, while the
 * stack is not empty, `key_` holds the bytes leading to the top frame and is one shorter than the
 * stack, so the two must grow and shrink together. Clearing the stack ends the stream.
 */
#include "lib/transducer/src/raw/stream.h"

namespace vimo::transducer {

const AlwaysMatch FstStream::always_match_{};

Result<FstStream> FstStream::create(const FstImage& image, const Automaton& automaton,
                                    StreamBound lower, StreamBound upper) {
  FstStream stream(image, automaton, std::move(upper));
  stream.key_.reserve(16);
  if (auto r = stream.seek_lower(lower); !r) return std::unexpected(r.error());
  return stream;
}

Result<void> FstStream::seek_lower(const StreamBound& lower) {
  auto root = image_->root();
  if (!root) return std::unexpected(root.error());
  const Automaton& aut = *automaton_;
  // With no bound, or an empty one, the whole image lies ahead. Only an excluded bound keeps the
  // root's own output out.
  if (lower.kind == StreamBound::Kind::kUnbounded || lower.key.empty()) {
    if (lower.kind != StreamBound::Kind::kExcluded && root->is_final()) {
      empty_output_ = root->final_output();
    }
    stack_.push_back({*root, 0, 0, aut.start()});
    return {};
  }
  FstNode node = *root;
  std::uint64_t out = 0;
  AutomatonState state = aut.start();
  for (char c : lower.key) {
    const auto b = static_cast<std::uint8_t>(c);
    if (auto i = node.find_input(b)) {
      const Transition t = node.transition_at(*i);
      // The saved frame resumes after the byte being followed, so once the bound's subtree is done
      // the walk goes on with the next sibling. Output and state are those from before that byte.
      stack_.push_back({node, *i + 1, out, state});
      state = aut.accept(state, b);
      key_.push_back(c);
      out += t.output;
      auto next = image_->node(t.target);
      if (!next) return std::unexpected(next.error());
      node = *next;
      continue;
    }
    // The bound is not a key: start at the first transition above its byte.
    std::uint32_t j = 0;
    while (j < node.len() && node.transition_at(j).input <= b) ++j;
    // Smaller branches are skipped for good. With keys a, b, ba, c and bound "bb", the node under
    // b has only a, so j ends at 1, the frame is exhausted at once and the walk returns to the
    // root for c.
    stack_.push_back({node, j, out, state});
    return {};
  }
  if (lower.kind == StreamBound::Kind::kIncluded) {
    // Take the bound's own last transition again so that the bound itself is visited.
    stack_.back().index -= 1;
    key_.pop_back();
  } else {
    // Starting inside the bound's node passes over the bound but keeps its extensions: excluded
    // "b" goes on with "ba".
    stack_.push_back({node, 0, out, state});
  }
  return {};
}

// `string_view` compares bytes as unsigned, which is the order of the walk even where `char` is
// signed.
bool FstStream::exceeds_upper() const {
  switch (upper_.kind) {
    case StreamBound::Kind::kUnbounded:
      return false;
    case StreamBound::Kind::kIncluded:
      return key() > std::string_view(upper_.key);
    case StreamBound::Kind::kExcluded:
      return key() >= std::string_view(upper_.key);
  }
  return false;
}

Result<std::optional<StreamItem>> FstStream::next() {
  return levenshtein_ != nullptr ? advance(*levenshtein_) : advance(*automaton_);
}

template <class A>
Result<std::optional<StreamItem>> FstStream::advance(const A& aut) {
  // No transition leads to the empty key, so it is yielded ahead of the walk, once at most.
  if (empty_output_) {
    const std::uint64_t out = *empty_output_;
    empty_output_.reset();
    if (upper_.kind == StreamBound::Kind::kExcluded && upper_.key.empty()) {
      finish();
      return std::optional<StreamItem>();
    }
    if (aut.is_match(aut.start())) return std::optional<StreamItem>(StreamItem{"", out});
  }
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    // The next transition into a state that can still match; the others are passed over
    // by their input byte alone.
    std::optional<Transition> t;
    AutomatonState state = kDeadState;
    if (aut.can_match(frame.state)) {
      if (frame.by_live) {
        while (frame.index < frame.live_count) {
          const std::uint8_t byte = frame.live[frame.index++];
          if (auto i = frame.node.find_input(byte)) {
            state = aut.accept(frame.state, byte);
            if (!aut.can_match(state)) continue;
            t = frame.node.transition_at(*i);
            break;
          }
        }
      } else {
        const std::uint32_t n = frame.node.len();
        while (frame.index < n) {
          const std::uint32_t i = frame.index++;
          state = aut.accept(frame.state, frame.node.input_at(i));
          if (!aut.can_match(state)) continue;
          t = frame.node.transition_at(i);
          break;
        }
      }
    }
    if (!t) {
      stack_.pop_back();
      if (!stack_.empty() && !key_.empty()) key_.pop_back();
      continue;
    }
    // Summed before the push below, which may reallocate the stack and leave `frame` dangling.
    const std::uint64_t out = frame.output + t->output;
    // The child is decoded where it stays (`frame` is not used past this point): copying
    // a node just written would wait for its stores.
    Frame& child = stack_.emplace_back();
    if (!image_->node_into(child.node, t->target)) {
      finish();
      return std::unexpected(image_->corrupt());
    }
    child.output = out;
    child.state = state;
    key_.push_back(static_cast<char>(t->input));
    // Lookups pay only when live bytes are fewer than transitions: 2 live bytes at a node of 40
    // mean 2 lookups instead of 40 automaton steps. The frame keeps a pointer to the list, which
    // must therefore stay in place while the frame is stacked, and be ascending to keep the key
    // order.
    if (auto live = aut.live_bytes(state); live && live->size() < child.node.len()) {
      child.by_live = true;
      child.live = live->data();
      child.live_count = static_cast<std::uint32_t>(live->size());
    }
    // Tested even if this prefix is not a key itself: its extensions and all later keys are
    // greater still, so the walk can end here.
    if (upper_.kind != StreamBound::Kind::kUnbounded && exceeds_upper()) {
      finish();
      return std::optional<StreamItem>();
    }
    if (child.node.is_final() && aut.is_match(state)) {
      return std::optional<StreamItem>(StreamItem{key(), out + child.node.final_output()});
    }
  }
  return std::optional<StreamItem>();
}

Result<std::vector<std::pair<std::string, std::uint64_t>>> FstStream::collect() {
  std::vector<std::pair<std::string, std::uint64_t>> items;
  for (;;) {
    auto item = next();
    if (!item) return std::unexpected(item.error());
    if (!*item) return items;
    // The item's key is a view into `key_`, which the next step changes, so it is copied.
    items.emplace_back(std::string((*item)->key), (*item)->value);
  }
}

Result<std::vector<std::pair<std::string, std::uint64_t>>> FstStream::collect_strings() {
  std::vector<std::pair<std::string, std::uint64_t>> items;
  for (;;) {
    auto item = next();
    if (!item) return std::unexpected(item.error());
    if (!*item) return items;
    if (auto bad = check_utf8((*item)->key)) {
      finish();
      return std::unexpected(TransducerError(TransducerFault(TransducerFault::KeyNotUtf8{*bad})));
    }
    items.emplace_back(std::string((*item)->key), (*item)->value);
  }
}

}  // namespace vimo::transducer
