/*
 * Turns an image into the flat array in three steps. A worklist first decodes each reachable node
 * once and numbers it by address, then the records are laid out depth first, and last the
 * transition targets are filled in as word offsets. Limits are checked during the first step, so
 * the later ones can narrow outputs and offsets to 32 bits without loss.
 */
#include "lib/transducer/src/raw/flat.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace vimo::transducer {

// One instance per thread, made on first use. Its lists keep their capacity between walks, and
// `busy` tells a nested walk not to share them.
FlatFst::Scratch& FlatFst::thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

Result<std::optional<FlatFst>> FlatFst::decode(const FstImage& image) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // First every node once, in any order: index by address, transitions in three lists.
  // Targets lie below their node, so the graph has no cycle and the decoding ends.
  struct Node {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t final_output = 0;
    bool is_final = false;
    std::uint32_t offset = 0;  // of its record, once placed
    bool placed = false;
  };
  std::vector<Node> nodes;
  std::vector<std::uint8_t> inputs;
  std::vector<std::uint32_t> targets;  // node indexes
  std::vector<std::uint32_t> outputs;
  std::unordered_map<std::uint64_t, std::uint32_t> index;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pending;  // (address, index)
  // Numbers an address when it is first met and queues it for decoding; later meetings return the
  // same number. The root is reached first and so is node 0.
  const auto reach = [&](std::uint64_t address) -> std::uint32_t {
    const auto [it, added] = index.try_emplace(address, static_cast<std::uint32_t>(nodes.size()));
    if (added) {
      nodes.emplace_back();
      pending.emplace_back(address, it->second);
    }
    return it->second;
  };
  index.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(image.size_bytes() / 3, 1u << 24)));
  reach(image.root_address());
  FstNode node;
  std::uint64_t words = 0;
  while (!pending.empty()) {
    const auto [address, at] = pending.back();
    pending.pop_back();
    if (!image.node_into(node, address)) return std::unexpected(image.corrupt());
    if (node.final_output() > kMax) return std::optional<FlatFst>();
    const std::uint32_t count = node.len();
    // Two head words, the inputs padded to whole words, and two words a transition: 5 transitions
    // take 2 + 2 + 10 = 14.
    words += 2 + input_words(count) + 2 * std::uint64_t{count};
    if (words > kMax) return std::optional<FlatFst>();
    const auto first = static_cast<std::uint32_t>(inputs.size());
    for (std::uint32_t i = 0; i < count; ++i) {
      const Transition t = node.transition_at(i);
      if (t.target == FstNode::kInvalidTarget) return std::unexpected(image.corrupt());
      if (t.output > kMax) return std::optional<FlatFst>();
      inputs.push_back(t.input);
      outputs.push_back(static_cast<std::uint32_t>(t.output));
      targets.push_back(reach(t.target));
    }
    // Taken only after the loop, because reach() may grow `nodes` and move its elements.
    Node& n = nodes[at];
    n.first = first;
    n.count = count;
    n.is_final = node.is_final();
    n.final_output = static_cast<std::uint32_t>(node.final_output());
  }

  // Then the records, placed in depth-first order with the first transition first.
  FlatFst flat;
  flat.node_count_ = nodes.size();
  flat.words_.reserve(static_cast<std::size_t>(words));
  std::vector<std::uint32_t> order;  // nodes to place, the next on top
  order.push_back(0);
  while (!order.empty()) {
    Node& n = nodes[order.back()];
    order.pop_back();
    // A shared node is pushed once for each transition to it but gets a single record.
    if (n.placed) continue;
    n.placed = true;
    n.offset = static_cast<std::uint32_t>(flat.words_.size());
    // The count and the final flag share a word: a final node with 3 transitions gives 0x10003.
    flat.words_.push_back(n.count | (n.is_final ? kFinalBit : 0));
    flat.words_.push_back(n.final_output);
    const std::size_t input_at = flat.words_.size();
    flat.words_.resize(input_at + input_words(n.count) + 2 * std::size_t{n.count}, 0);
    std::memcpy(flat.words_.data() + input_at, inputs.data() + n.first, n.count);
    // Pushed in reverse, so that the first transition's target is popped next.
    for (std::uint32_t i = n.count; i-- > 0;) order.push_back(targets[n.first + i]);
  }
  // The targets, now that every record has its place.
  for (const Node& n : nodes) {
    std::uint32_t* pairs = flat.words_.data() + n.offset + 2 + input_words(n.count);
    for (std::uint32_t i = 0; i < n.count; ++i) {
      // If the root has one transition to a leaf, its record takes 2 + 1 + 2 = 5 words and the
      // target stored here is 5.
      pairs[2 * i] = nodes[targets[n.first + i]].offset;
      pairs[2 * i + 1] = outputs[n.first + i];
    }
  }
  return std::optional<FlatFst>(std::move(flat));
}

}  // namespace vimo::transducer
