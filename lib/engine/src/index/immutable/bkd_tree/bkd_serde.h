// The byte formats of a flushed BKD tree and their codec.
//
// A flushed tree is a directory with two files, both little-endian:
//   index.kdi      magic "BKD\0", u32 header length (312), the 312-byte BkdHeader, then one
//                  node record per internal node in pre-order (a parent before its
//                  subtrees, the left subtree before the right), from byte 320;
//   data_0001.kdd  the leaves, left to right, from byte 0: magic "LEF\0", u32 block count,
//                  then per block magic "BLK\0", u32 body length and the body (u32 capacity,
//                  u32 entry count, then per entry a u32 length and the entry: u32
//                  coordinate count, the coordinates at the key's width, a u8 doc-ids flag
//                  and, after flag 1, a u32 id count and the u32 ids).
// The node record layout depends on the key width (bkd_node_record_size).
//
// The writer side assembles both files in memory (`bkd_serialize_tree`) so that the caller
// can publish each with one atomic replace; the reader side decodes headers, node records
// and block bodies from bytes and never reads outside the bytes it is given. Every count
// read from a file is checked against the bytes that follow it before anything is
// reserved for it. Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/src/error/error.h"
#include "lib/engine/src/index/mutable/bkd_tree/mutable_bkd_tree.h"

namespace vimo::engine {

inline constexpr std::uint32_t kBkdIndexMagic = 0x00444B42;  // "BKD\0"
inline constexpr std::uint32_t kBkdLeafMagic = 0x0046454C;   // "LEF\0"
inline constexpr std::uint32_t kBkdBlockMagic = 0x004B4C42;  // "BLK\0"
inline constexpr std::uint32_t kBkdHeaderLength = 312;
// Magic and header length precede the header.
inline constexpr std::uint64_t kBkdHeaderStart = 8;
// Where the writer puts the first node record.
inline constexpr std::uint64_t kBkdRecordsStart = kBkdHeaderStart + kBkdHeaderLength;
inline constexpr std::string_view kBkdIndexFileName = "index.kdi";
inline constexpr std::string_view kBkdDataFileName = "data_0001.kdd";

struct BkdHeader {
  std::uint32_t version = 1;
  std::uint64_t dimensions = 0;
  std::uint64_t leaf_capacity = 0;
  std::uint64_t block_capacity = 0;
  std::uint64_t doc_ids_sort_threshold = 0;
  std::uint32_t type_size = 0;
  std::uint8_t root_is_leaf = 0;
  std::uint64_t root_offset = kBkdHeaderLength;

  friend bool operator==(const BkdHeader&, const BkdHeader&) = default;
};

// A decoded internal-node record. The is-leaf flags are kept as stored; any non-zero byte
// means the child is a leaf in data_0001.kdd, zero a record in index.kdi.
template <BkdKey T>
struct BkdNodeRecord {
  std::uint16_t split_dim = 0;
  T split_value{};
  std::uint8_t left_is_leaf = 0;
  std::uint8_t right_is_leaf = 0;
  std::uint64_t left = 0;
  std::uint64_t right = 0;

  friend bool operator==(const BkdNodeRecord&, const BkdNodeRecord&) = default;
};

// Every field of a record sits at the next multiple of its own width.
template <BkdKey T>
struct BkdRecordLayout {
  static constexpr std::size_t kWidth = sizeof(T);
  static constexpr std::size_t kSplitValue = kWidth < 2 ? 2 : kWidth;
  static constexpr std::size_t kLeftIsLeaf = kSplitValue + kWidth;
  static constexpr std::size_t kRightIsLeaf = kLeftIsLeaf + 1;
  static constexpr std::size_t kLeft = (kRightIsLeaf + 1 + 7) / 8 * 8;
  static constexpr std::size_t kRight = kLeft + 8;
  static constexpr std::size_t kSize = kRight + 8;  // 24, 24, 32 or 40
};

template <BkdKey T>
constexpr std::size_t bkd_node_record_size() {
  return BkdRecordLayout<T>::kSize;
}

// ---- Header ------------------------------------------------------------------------------

// The first 320 bytes of index.kdi: magic, length 312 and the header.
std::string bkd_encode_header(const BkdHeader& header);
// Overwrites the first 320 bytes of an index file image (bkd_write_header).
// REQUIRES: index.size() >= 320.
void bkd_write_header(std::string& index, const BkdHeader& header);
// Decodes the 312 header bytes (not the magic and length before them).
// REQUIRES: bytes.size() >= 312.
BkdHeader bkd_decode_header(std::span<const char> bytes);

// ---- Node records ------------------------------------------------------------------------

template <BkdKey T>
void bkd_encode_node_record(std::string& out, const BkdNodeRecord<T>& record);
// REQUIRES: bytes.size() >= bkd_node_record_size<T>().
template <BkdKey T>
BkdNodeRecord<T> bkd_decode_node_record(std::span<const char> bytes);

// ---- Writing a tree ----------------------------------------------------------------------

// Where a written node lives: a leaf in data_0001.kdd, an internal node in index.kdi.
struct BkdNodeRef {
  bool is_leaf = true;
  std::uint64_t offset = 0;

  friend bool operator==(const BkdNodeRef&, const BkdNodeRef&) = default;
};

// Appends the subtree of `node` to the two file images, depth first: an internal node as a
// placeholder record patched once its children are written, a leaf as its blocks. Fails
// with BKDError when a count or length does not fit in u32.
template <BkdKey T>
Result<BkdNodeRef> bkd_serialize_node(const BkdNode<T>& node, std::string& index,
                                      std::string& data);

// The images of both files of a flushed `tree`, header root fields filled in.
struct BkdTreeImage {
  BkdHeader header;
  std::string index;
  std::string data;
};

template <BkdKey T>
Result<BkdTreeImage> bkd_serialize_tree(const MutableBkdTree<T>& tree);

// ---- Reading blocks ----------------------------------------------------------------------

// Decodes one block body. Failures are BKDError values whose held text names the fault
// ("Invalid doc_ids flag" for a flag byte that is missing or not 0 or 1).
template <BkdKey T>
Result<BkdBlock<T>> bkd_deserialize_block(std::span<const char> body);

// The DataCorrupted error the leaf reader makes of a block decoder error.
Error bkd_block_deserialize_failed(const Error& inner);

#define VIMO_BKD_SERDE_EXTERN(T, ...)                                                       \
  extern template void bkd_encode_node_record<T>(std::string&, const BkdNodeRecord<T>&);    \
  extern template BkdNodeRecord<T> bkd_decode_node_record<T>(std::span<const char>);        \
  extern template Result<BkdNodeRef> bkd_serialize_node<T>(const BkdNode<T>&, std::string&, \
                                                           std::string&);                   \
  extern template Result<BkdTreeImage> bkd_serialize_tree<T>(const MutableBkdTree<T>&);     \
  extern template Result<BkdBlock<T>> bkd_deserialize_block<T>(std::span<const char>);
VIMO_BKD_KEY_TYPES(VIMO_BKD_SERDE_EXTERN)
#undef VIMO_BKD_SERDE_EXTERN

}  // namespace vimo::engine
