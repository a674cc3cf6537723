// Nodes of a term-dictionary image: the builder's form (`BuilderNode`), its encoding, and
// the reader's decoded view (`FstNode`).
//
// A decoded node points into the image bytes, which its caller keeps alive. Decoding
// checks every offset against the image, so a damaged image yields an error rather than a
// read outside it. Everything here is pure; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/transducer/src/bytes.h"

namespace vimo::transducer {

// The 63 bytes that single-transition nodes store in their state byte: byte i of this
// string has common index i + 1.
inline constexpr std::string_view kCommonInputs =
    "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";

// Common index of `input` (1..63), or 0 when it is not one of the common inputs.
std::uint8_t common_index(std::uint8_t input);
// The byte of a common index (1..63).
inline std::uint8_t common_input(std::uint8_t index) {
  return static_cast<std::uint8_t>(kCommonInputs[index - 1]);
}

// Address of the final leaf (never written) and the builder's mark for "no address".
inline constexpr std::uint64_t kFinalLeafAddress = 0;
inline constexpr std::uint64_t kNoAddress = 1;
// Nodes start after the 16-byte header.
inline constexpr std::uint64_t kHeaderSize = 16;

struct Transition {
  std::uint8_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t target = 0;  // an address
  friend bool operator==(const Transition&, const Transition&) = default;
};

struct BuilderNode {
  bool is_final = false;
  std::uint64_t final_output = 0;
  std::vector<Transition> transitions;  // ascending input
  friend bool operator==(const BuilderNode&, const BuilderNode&) = default;
};

// Appends the encoding of `node` to `out`. `start` is the image offset its first byte
// will have and `last_address` the address of the node written just before it.
// REQUIRES: not the final leaf (final, no transitions, output 0); at most 256 transitions;
// every target below `start`.
void encode_node(const BuilderNode& node, std::uint64_t start, std::uint64_t last_address,
                 std::vector<std::uint8_t>& out);

enum class NodeKind : std::uint8_t { kFinalLeaf, kChainNode, kSingleNode, kMultiNode };

// A node decoded in place. Field positions follow the image format; `lowest` is the
// offset of its first byte. Valid while the image bytes live.
class FstNode {
 public:
  // Decodes the node at `address` of `image`, whose nodes lie in [16, nodes_end) and are
  // followed by at least 8 more bytes (the trailer: transitions are read 8 bytes at a
  // time); `version` decides whether large nodes carry a transition index. Nothing when
  // any part of the node falls outside that region or a width is out of range.
  static std::optional<FstNode> decode(std::span<const std::uint8_t> image, std::uint64_t nodes_end,
                                       std::uint64_t version, std::uint64_t address);
  // decode() in place: false (and `node` unspecified) where decode() gives nothing. Lets a
  // walk decode straight into the frame that keeps the node.
  static bool decode_into(FstNode& node, std::span<const std::uint8_t> image,
                          std::uint64_t nodes_end, std::uint64_t version, std::uint64_t address);

  NodeKind kind() const { return kind_; }
  std::uint64_t address() const { return address_; }
  bool is_final() const { return final_; }
  std::uint64_t final_output() const { return final_output_; }
  std::uint32_t len() const { return n_; }

  // Index of the transition on `input`, or nothing.
  std::optional<std::uint32_t> find_input(std::uint8_t input) const;
  // The input byte of the i-th transition alone (cheaper than the whole transition).
  // REQUIRES: i < len().
  std::uint8_t input_at(std::uint32_t i) const {
    if (kind_ != NodeKind::kMultiNode) return input_;
    return data_[address_ - c_ - 2 - (has_index_ ? 256 : 0) - i];
  }
  // The i-th transition in ascending input order. A target that the delta would put
  // before the image start comes back as kInvalidTarget, which decode() refuses.
  // REQUIRES: i < len().
  Transition transition_at(std::uint32_t i) const;

  static constexpr std::uint64_t kInvalidTarget = ~std::uint64_t{0};

 private:
  std::uint64_t target_of(std::uint64_t delta) const;

  const std::uint8_t* data_ = nullptr;
  NodeKind kind_ = NodeKind::kFinalLeaf;
  bool final_ = true;
  bool has_index_ = false;
  std::uint8_t t_size_ = 0;  // bytes per delta
  std::uint8_t o_size_ = 0;  // bytes per output
  std::uint8_t c_ = 0;       // 1 when a count or stored-input byte precedes the state byte
  std::uint8_t input_ = 0;   // single-transition nodes
  std::uint32_t n_ = 0;
  std::uint64_t address_ = 0;
  std::uint64_t lowest_ = 0;
  std::uint64_t final_output_ = 0;
};

// The readers a dictionary walk calls for every node and transition, inline so that the
// walk's loop keeps them.

inline bool FstNode::decode_into(FstNode& node, std::span<const std::uint8_t> image,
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

inline std::uint64_t FstNode::target_of(std::uint64_t delta) const {
  if (delta == 0) return kFinalLeafAddress;
  return delta > lowest_ ? kInvalidTarget : lowest_ - delta;
}

inline std::optional<std::uint32_t> FstNode::find_input(std::uint8_t input) const {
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
inline Transition FstNode::transition_at(std::uint32_t i) const {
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
