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

}  // namespace vimo::transducer
