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
static_assert(kCommonInputs.size() == 63);

void push_packed(std::vector<std::uint8_t>& out, std::uint64_t v, std::uint8_t n) {
  std::uint8_t buf[8];
  bytes::pack_uint(buf, v, n);
  out.insert(out.end(), buf, buf + n);
}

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
  if (!any_output) o = 0;
  if (o > 0 && node.is_final) push_packed(out, node.final_output, o);
  if (o > 0) {
    for (std::size_t i = n; i-- > 0;) push_packed(out, node.transitions[i].output, o);
  }
  for (std::size_t i = n; i-- > 0;)
    push_packed(out, delta_for(start, node.transitions[i].target), t);
  for (std::size_t i = n; i-- > 0;) out.push_back(node.transitions[i].input);
  if (n > 32) {
    std::array<std::uint8_t, 256> index;
    index.fill(255);
    for (std::size_t i = 0; i < n; ++i)
      index[node.transitions[i].input] = static_cast<std::uint8_t>(i);
    out.insert(out.end(), index.begin(), index.end());
  }
  out.push_back(static_cast<std::uint8_t>((t << 4) | o));
  const bool inline_count = n >= 1 && n <= 63;
  if (!inline_count) out.push_back(n == 256 ? 1 : static_cast<std::uint8_t>(n));
  std::uint8_t state = node.is_final ? 0x40 : 0x00;
  if (inline_count) state |= static_cast<std::uint8_t>(n);
  out.push_back(state);
}

}  // namespace

std::uint8_t common_index(std::uint8_t input) { return kCommonTable[input]; }

void encode_node(const BuilderNode& node, std::uint64_t start, std::uint64_t last_address,
                 std::vector<std::uint8_t>& out) {
  if (node.transitions.size() == 1 && !node.is_final) {
    const Transition& tr = node.transitions[0];
    const std::uint8_t common = common_index(tr.input);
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

bool FstNode::decode_into(FstNode& node, std::span<const std::uint8_t> image,
                          std::uint64_t nodes_end, std::uint64_t version, std::uint64_t address) {
  node = FstNode();
  node.data_ = image.data();
  node.address_ = address;
  if (address == kFinalLeafAddress) return true;  // the final leaf, no bytes
  if (nodes_end > image.size() || image.size() - nodes_end < 8 || address < kHeaderSize ||
      address >= nodes_end) {
    return false;
  }
  const std::uint8_t* d = image.data();
  const std::uint64_t s = address;
  const std::uint8_t state = d[s];
  // Every offset below is checked to stay at or above the header before it is read.
  auto need = [&](std::uint64_t below) { return below <= s - kHeaderSize; };
  node.final_ = false;
  if ((state >> 6) == 0b11) {
    node.kind_ = NodeKind::kChainNode;
    const std::uint8_t common = state & 0x3F;
    node.c_ = common == 0 ? 1 : 0;
    if (!need(node.c_)) return false;
    node.input_ = common == 0 ? d[s - 1] : common_input(common);
    node.n_ = 1;
    node.lowest_ = s - node.c_;
    if (node.lowest_ - 1 < kHeaderSize) return false;
    return true;
  }
  if ((state >> 6) == 0b10) {
    node.kind_ = NodeKind::kSingleNode;
    const std::uint8_t common = state & 0x3F;
    node.c_ = common == 0 ? 1 : 0;
    if (!need(node.c_ + 1)) return false;
    node.input_ = common == 0 ? d[s - 1] : common_input(common);
    const std::uint8_t sizes = d[s - 1 - node.c_];
    node.t_size_ = sizes >> 4;
    node.o_size_ = sizes & 0x0F;
    if (node.t_size_ < 1 || node.t_size_ > 8 || node.o_size_ > 8) return false;
    if (!need(std::uint64_t{1} + node.c_ + node.t_size_ + node.o_size_)) return false;
    node.n_ = 1;
    node.lowest_ = s - 1 - node.c_ - node.t_size_ - node.o_size_;
    return true;
  }
  node.kind_ = NodeKind::kMultiNode;
  node.final_ = (state & 0x40) != 0;
  std::uint32_t n = state & 0x3F;
  if (n == 0) {
    node.c_ = 1;
    if (!need(1)) return false;
    n = d[s - 1] == 1 ? 256 : d[s - 1];
  }
  node.n_ = n;
  if (!need(std::uint64_t{1} + node.c_)) return false;
  const std::uint8_t sizes = d[s - 1 - node.c_];
  node.t_size_ = sizes >> 4;
  node.o_size_ = sizes & 0x0F;
  if (node.t_size_ > 8 || node.o_size_ > 8 || (n > 0 && node.t_size_ == 0)) return false;
  node.has_index_ = version >= 2 && n > 32;
  const std::uint64_t x = node.has_index_ ? 256 : 0;
  const std::uint64_t body = std::uint64_t{n} * (1 + node.t_size_ + node.o_size_) +
                             ((node.final_ && node.o_size_ > 0) ? node.o_size_ : 0);
  if (!need(1 + node.c_ + x + body)) return false;
  node.lowest_ = s - 1 - node.c_ - x - body;
  if (node.final_ && node.o_size_ > 0) {
    node.final_output_ = bytes::unpack_uint(d + node.lowest_, node.o_size_);
  }
  return true;
}

std::uint64_t FstNode::target_of(std::uint64_t delta) const {
  if (delta == 0) return kFinalLeafAddress;
  return delta > lowest_ ? kInvalidTarget : lowest_ - delta;
}

std::optional<std::uint32_t> FstNode::find_input(std::uint8_t input) const {
  switch (kind_) {
    case NodeKind::kFinalLeaf:
      return std::nullopt;
    case NodeKind::kChainNode:
    case NodeKind::kSingleNode:
      return input == input_ ? std::optional<std::uint32_t>(0) : std::nullopt;
    case NodeKind::kMultiNode:
      break;
  }
  const std::uint64_t s = address_;
  if (has_index_) {
    const std::uint8_t v = data_[s - 1 - c_ - 256 + input];
    return v < n_ ? std::optional<std::uint32_t>(v) : std::nullopt;
  }
  // Inputs of t(n-1) .. t0 lie from the lowest upwards.
  const std::uint8_t* inputs = data_ + (s - c_ - 1 - n_);
  for (std::uint32_t j = 0; j < n_; ++j) {
    if (inputs[j] == input) return n_ - 1 - j;
  }
  return std::nullopt;
}

// The deltas and outputs of a node lie below its state byte, which lies below the image's
// trailer of at least 16 bytes, so 8 bytes from any of them are readable.
Transition FstNode::transition_at(std::uint32_t i) const {
  using bytes::unpack_uint_wide;
  const std::uint64_t s = address_;
  switch (kind_) {
    case NodeKind::kFinalLeaf:
      return {};
    case NodeKind::kChainNode:
      return {input_, 0, lowest_ - 1};
    case NodeKind::kSingleNode: {
      const std::uint64_t delta_at = s - 1 - c_ - t_size_;
      const std::uint64_t delta = unpack_uint_wide(data_ + delta_at, t_size_);
      const std::uint64_t out = o_size_ == 0 ? 0 : unpack_uint_wide(data_ + lowest_, o_size_);
      return {input_, out, target_of(delta)};
    }
    case NodeKind::kMultiNode:
      break;
  }
  const std::uint64_t x = has_index_ ? 256 : 0;
  Transition tr;
  tr.input = data_[s - c_ - 2 - x - i];
  const std::uint64_t deltas_top = s - c_ - 1 - x - n_;
  tr.target = target_of(unpack_uint_wide(data_ + deltas_top - (i + 1) * t_size_, t_size_));
  if (o_size_ > 0) {
    const std::uint64_t outs_top = deltas_top - std::uint64_t{n_} * t_size_;
    tr.output = unpack_uint_wide(data_ + outs_top - (i + 1) * o_size_, o_size_);
  }
  return tr;
}

}  // namespace vimo::transducer
