/*
 * Turns a BuilderNode into image bytes in the shortest of three forms that fits: chain, single or
 * multi. A node is read downwards from its state byte, which is written last and whose offset is
 * the node's address, so the fields go out in the reverse of the order in which decode_into needs
 * them. Any change of layout here has to be matched by the readers of FstNode.
 */
#include "lib/transducer/src/raw/node.h"

#include <algorithm>
#include <array>

#include "lib/transducer/src/bytes.h"

namespace vimo::transducer {

namespace {

constexpr std::array<std::uint8_t, 256> make_common_table() {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t i = 0; i < kCommonInputs.size(); ++i) {
    t[static_cast<std::uint8_t>(kCommonInputs[i])] = static_cast<std::uint8_t>(i + 1);
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kCommonTable = make_common_table();
// An index must fit the state byte's low 6 bits, where 0 is kept for an input stored in a byte of
// its own.
static_assert(kCommonInputs.size() == 63);

void push_packed(std::vector<std::uint8_t>& out, std::uint64_t v, std::uint8_t n) {
  std::uint8_t buf[8];
  bytes::pack_uint(buf, v, n);
  out.insert(out.end(), buf, buf + n);
}

// Distance back from the node's first byte: start 100 and target 40 give 60, and the reader takes
// 100 - 60. Since real targets lie below start, 0 is free to mean the final leaf.
std::uint64_t delta_for(std::uint64_t start, std::uint64_t target) {
  return target == kFinalLeafAddress ? 0 : start - target;
}

void encode_multi(const BuilderNode& node, std::uint64_t start, std::vector<std::uint8_t>& out) {
  const std::size_t n = node.transitions.size();
  bool any_output = node.final_output != 0;
  std::uint8_t o = node.is_final ? bytes::pack_size(node.final_output) : 1;
  std::uint8_t t = 0;
  for (const Transition& tr : node.transitions) {
    any_output = any_output || tr.output != 0;
    o = std::max(o, bytes::pack_size(tr.output));
    t = std::max(t, bytes::pack_size(delta_for(start, tr.target)));
  }
  // With no output to store, a width of 0 drops the whole output area and the reader takes each
  // output as 0.
  if (!any_output) o = 0;
  if (o > 0 && node.is_final) push_packed(out, node.final_output, o);
  if (o > 0) {
    for (std::size_t i = n; i-- > 0;) push_packed(out, node.transitions[i].output, o);
  }
  // Written last to first, so transition 0 lies nearest the state byte and the reader finds number
  // i by stepping down i places.
  for (std::size_t i = n; i-- > 0;)
    push_packed(out, delta_for(start, node.transitions[i].target), t);
  for (std::size_t i = n; i-- > 0;) out.push_back(node.transitions[i].input);
  if (n > 32) {
    std::array<std::uint8_t, 256> index;
    // 255 marks an absent input, as the reader accepts only values below n. With 256 transitions
    // 255 is a real position, but then no input is absent.
    index.fill(255);
    for (std::size_t i = 0; i < n; ++i)
      index[node.transitions[i].input] = static_cast<std::uint8_t>(i);
    out.insert(out.end(), index.begin(), index.end());
  }
  out.push_back(static_cast<std::uint8_t>((t << 4) | o));
  const bool inline_count = n >= 1 && n <= 63;
  // 256 does not fit in a byte and is stored as 1, which is free because a count of 1 goes into
  // the state byte.
  if (!inline_count) out.push_back(n == 256 ? 1 : static_cast<std::uint8_t>(n));
  std::uint8_t state = node.is_final ? 0x40 : 0x00;
  if (inline_count) state |= static_cast<std::uint8_t>(n);
  out.push_back(state);
}

}  // namespace

std::uint8_t common_index(std::uint8_t input) { return kCommonTable[input]; }

void encode_node(const BuilderNode& node, std::uint64_t start, std::uint64_t last_address,
                 std::vector<std::uint8_t>& out) {
  // The chain and single forms have no bit for a final node, so a final one takes the multi form
  // even with one transition.
  if (node.transitions.size() == 1 && !node.is_final) {
    const Transition& tr = node.transitions[0];
    const std::uint8_t common = common_index(tr.input);
    // A chain node stores no target: the reader takes the byte just below the node, so
    // last_address must be start - 1. A common input t then costs one byte, 0xC1.
    if (tr.output == 0 && tr.target == last_address) {
      if (common == 0) out.push_back(tr.input);
      out.push_back(static_cast<std::uint8_t>(0xC0 | common));
      return;
    }
    const std::uint8_t o = tr.output == 0 ? 0 : bytes::pack_size(tr.output);
    const std::uint64_t delta = delta_for(start, tr.target);
    const std::uint8_t t = bytes::pack_size(delta);
    if (o > 0) push_packed(out, tr.output, o);
    push_packed(out, delta, t);
    out.push_back(static_cast<std::uint8_t>((t << 4) | o));
    if (common == 0) out.push_back(tr.input);
    out.push_back(static_cast<std::uint8_t>(0x80 | common));
    return;
  }
  encode_multi(node, start, out);
}

std::optional<FstNode> FstNode::decode(std::span<const std::uint8_t> image, std::uint64_t nodes_end,
                                       std::uint64_t version, std::uint64_t address) {
  FstNode node;
  if (!decode_into(node, image, nodes_end, version, address)) return std::nullopt;
  return node;
}

}  // namespace vimo::transducer
