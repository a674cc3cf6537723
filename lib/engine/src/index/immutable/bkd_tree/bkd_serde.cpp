/*
 * Turns an in-memory BKD tree into two byte images, and turns headers, node records and block
 * bodies back into values. Writing lays down a provisional header first, so a node's position in
 * the index image is already its final offset, then walks the tree recursively: leaves are
 * appended to the data image, internal nodes to the index image. A parent learns where its
 * children landed from the BkdNodeRef each call returns. The header is rewritten last, because the
 * root's place is known only after the walk.
 */
#include "lib/engine/src/index/immutable/bkd_tree/bkd_serde.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "lib/engine/src/index/immutable/bkd_tree/internal/le_bytes.h"

namespace vimo::engine {
namespace {

using detail::get_le;
using detail::put_le;
using detail::set_le;

// Held as 64 bits so that to_u32 compares at full width, before any narrowing.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Header field offsets, counted from the start of the 312 header bytes.
constexpr std::size_t kVersionAt = 0;
// The version takes bytes 0 to 3, so bytes 4 to 7 stay zero and this 64-bit field starts on a
// multiple of 8.
constexpr std::size_t kDimensionsAt = 8;
constexpr std::size_t kLeafCapacityAt = 16;
constexpr std::size_t kBlockCapacityAt = 24;
constexpr std::size_t kThresholdAt = 32;
constexpr std::size_t kTypeSizeAt = 40;
// A single byte far from its neighbours: type_size ends at byte 44, so bytes 44 to 298 stay zero,
// as do bytes 300 to 303 after it.
constexpr std::size_t kRootIsLeafAt = 299;
// The last field: 304 + 8 bytes ends exactly at the header length of 312.
constexpr std::size_t kRootOffsetAt = 304;

Error bkd_error(std::string text) {
  return Error::BKDError{BkdStorageError::Serialization(std::move(text))};
}

// Narrows a count or length for storage. 4294967295 passes and 4294967296 fails with an error that
// names `what`, so an oversized value never wraps to a small one that would still decode.
Result<std::uint32_t> to_u32(std::uint64_t v, const char* what) {
  if (v > kU32Max) {
    return std::unexpected(bkd_error(std::string(what) + " does not fit in u32"));
  }
  return static_cast<std::uint32_t>(v);
}

// Appends one leaf to `data`. On failure the bytes already appended, at least the leaf magic and
// block count, stay there, so a caller has to discard the image after an error.
template <BkdKey T>
Result<void> append_leaf(const BkdLeaf<T>& leaf, std::string& data) {
  auto blocks = to_u32(leaf.blocks.size(), "block count");
  if (!blocks) return std::unexpected(std::move(blocks).error());
  put_le(data, kBkdLeafMagic);
  put_le(data, *blocks);
  // Both buffers are declared outside the loops and cleared per use, so their storage can be
  // reused. They are needed because a length precedes the bytes it measures: an entry is finished
  // before its length goes into `body`, and a body before its length goes into `data`.
  std::string body;
  std::string entry;
  for (const BkdBlock<T>& block : leaf.blocks) {
    auto capacity = to_u32(block.capacity, "block capacity");
    if (!capacity) return std::unexpected(std::move(capacity).error());
    auto entries = to_u32(block.entries.size(), "entry count");
    if (!entries) return std::unexpected(std::move(entries).error());
    body.clear();
    put_le(body, *capacity);
    put_le(body, *entries);
    for (const BkdEntry<T>& e : block.entries) {
      auto coords = to_u32(e.coords.size(), "coordinate count");
      if (!coords) return std::unexpected(std::move(coords).error());
      entry.clear();
      put_le(entry, *coords);
      for (T c : e.coords) detail::put_key(entry, c);
      // A missing list and an empty one are stored differently: missing is the lone flag byte 0,
      // empty is flag 1 followed by a count of 0. Merging them would break the round trip.
      if (!e.doc_ids) {
        entry.push_back('\0');
      } else {
        auto ids = to_u32(e.doc_ids->size(), "doc id count");
        if (!ids) return std::unexpected(std::move(ids).error());
        entry.push_back('\1');
        put_le(entry, *ids);
        for (std::uint32_t id : *e.doc_ids) put_le(entry, id);
      }
      auto length = to_u32(entry.size(), "entry length");
      if (!length) return std::unexpected(std::move(length).error());
      put_le(body, *length);
      body += entry;
    }
    // Counts only the body, not the 8 bytes of magic and length written before it. A block without
    // entries therefore has length 8, for its capacity and entry count.
    auto body_length = to_u32(body.size(), "block body length");
    if (!body_length) return std::unexpected(std::move(body_length).error());
    put_le(data, kBkdBlockMagic);
    put_le(data, *body_length);
    data += body;
  }
  return {};
}

}  // namespace

std::string bkd_encode_header(const BkdHeader& header) {
  // Starting from 320 zero bytes gives the gaps between fields a fixed content, so equal headers
  // encode to equal bytes.
  std::string out(kBkdRecordsStart, '\0');
  set_le(out, 0, kBkdIndexMagic);
  set_le(out, 4, kBkdHeaderLength);
  constexpr std::size_t h = kBkdHeaderStart;
  set_le(out, h + kVersionAt, header.version);
  set_le(out, h + kDimensionsAt, header.dimensions);
  set_le(out, h + kLeafCapacityAt, header.leaf_capacity);
  set_le(out, h + kBlockCapacityAt, header.block_capacity);
  set_le(out, h + kThresholdAt, header.doc_ids_sort_threshold);
  set_le(out, h + kTypeSizeAt, header.type_size);
  set_le(out, h + kRootIsLeafAt, header.root_is_leaf);
  set_le(out, h + kRootOffsetAt, header.root_offset);
  return out;
}

void bkd_write_header(std::string& index, const BkdHeader& header) {
  const std::string bytes = bkd_encode_header(header);
  // Overwrites in place and never grows `index`, which is why the string must already hold the
  // full header area.
  std::copy(bytes.begin(), bytes.end(), index.begin());
}

// The field offsets apply directly here because the span starts at the header itself, whereas the
// encoder adds kBkdHeaderStart to each. Values are returned as stored, with no check on their
// ranges.
BkdHeader bkd_decode_header(std::span<const char> bytes) {
  BkdHeader header;
  header.version = get_le<std::uint32_t>(bytes, kVersionAt);
  header.dimensions = get_le<std::uint64_t>(bytes, kDimensionsAt);
  header.leaf_capacity = get_le<std::uint64_t>(bytes, kLeafCapacityAt);
  header.block_capacity = get_le<std::uint64_t>(bytes, kBlockCapacityAt);
  header.doc_ids_sort_threshold = get_le<std::uint64_t>(bytes, kThresholdAt);
  header.type_size = get_le<std::uint32_t>(bytes, kTypeSizeAt);
  header.root_is_leaf = get_le<std::uint8_t>(bytes, kRootIsLeafAt);
  header.root_offset = get_le<std::uint64_t>(bytes, kRootOffsetAt);
  return header;
}

template <BkdKey T>
void bkd_encode_node_record(std::string& out, const BkdNodeRecord<T>& record) {
  using L = BkdRecordLayout<T>;
  // Field offsets are relative to the record, so they are added to the old end of `out`. The zero
  // fill supplies the padding: for a 16-bit key the value is at 2, the flags at 4 and 5, zeros at
  // 6 and 7, and the child offsets at 8 and 16.
  const std::size_t at = out.size();
  out.append(L::kSize, '\0');
  set_le(out, at, record.split_dim);
  // The key is stored through its bit pattern, so a 16-bit -2 is written as fe ff.
  set_le(out, at + L::kSplitValue, detail::key_bits(record.split_value));
  set_le(out, at + L::kLeftIsLeaf, record.left_is_leaf);
  set_le(out, at + L::kRightIsLeaf, record.right_is_leaf);
  set_le(out, at + L::kLeft, record.left);
  set_le(out, at + L::kRight, record.right);
}

template <BkdKey T>
BkdNodeRecord<T> bkd_decode_node_record(std::span<const char> bytes) {
  using L = BkdRecordLayout<T>;
  BkdNodeRecord<T> record;
  record.split_dim = get_le<std::uint16_t>(bytes, 0);
  record.split_value = detail::get_key<T>(bytes, L::kSplitValue);
  record.left_is_leaf = get_le<std::uint8_t>(bytes, L::kLeftIsLeaf);
  record.right_is_leaf = get_le<std::uint8_t>(bytes, L::kRightIsLeaf);
  record.left = get_le<std::uint64_t>(bytes, L::kLeft);
  record.right = get_le<std::uint64_t>(bytes, L::kRight);
  return record;
}

template <BkdKey T>
Result<BkdNodeRef> bkd_serialize_node(const BkdNode<T>& node, std::string& index,
                                      std::string& data) {
  if (const BkdLeaf<T>* leaf = node.leaf()) {
    // Taken before the append, because the leaf starts at the old end of the data image.
    const std::uint64_t at = data.size();
    auto written = append_leaf(*leaf, data);
    if (!written) return std::unexpected(std::move(written).error());
    return BkdNodeRef{true, at};
  }
  const BkdInternal<T>& internal = *node.internal();
  // Checked before the record is reserved, so this failure adds nothing to `index` for this node.
  if (internal.split_dim > std::numeric_limits<std::uint16_t>::max()) {
    return std::unexpected(bkd_error("split dimension does not fit in u16"));
  }
  BkdNodeRecord<T> record;
  record.split_dim = static_cast<std::uint16_t>(internal.split_dim);
  record.split_value = internal.split_value;
  // Kept as a position, not a pointer or iterator, since the recursive calls append to `index` and
  // may move its storage.
  const std::size_t at = index.size();
  bkd_encode_node_record(index, record);  // placeholder, patched below
  // The left subtree must be written completely before the right one, as this order fixes both the
  // pre-order of the records and the left-to-right order of the leaves. With two leaf children,
  // the left one starts at the current data size and the right one where the left ends.
  auto left = bkd_serialize_node(*internal.left, index, data);
  if (!left) return left;
  auto right = bkd_serialize_node(*internal.right, index, data);
  if (!right) return right;
  record.left_is_leaf = left->is_leaf ? 1 : 0;
  record.right_is_leaf = right->is_leaf ? 1 : 0;
  record.left = left->offset;
  record.right = right->offset;
  std::string patched;
  // Encoded into a separate string because the encoder only appends. The result has the same kSize
  // as the placeholder, so the copy covers exactly that record and leaves the descendants behind
  // it untouched.
  bkd_encode_node_record(patched, record);
  std::copy(patched.begin(), patched.end(), index.begin() + static_cast<std::ptrdiff_t>(at));
  return BkdNodeRef{false, at};
}

template <BkdKey T>
Result<BkdTreeImage> bkd_serialize_tree(const MutableBkdTree<T>& tree) {
  BkdTreeImage image;
  image.header.dimensions = tree.dimensions();
  image.header.leaf_capacity = tree.leaf_capacity();
  image.header.block_capacity = tree.block_capacity();
  image.header.doc_ids_sort_threshold = tree.doc_ids_sort_threshold();
  image.header.type_size = BkdKeyTraits<T>::type_size;
  // Root fields still hold their defaults here. This call matters for its size: it fills the first
  // 320 bytes, so an internal root is written at offset 320.
  image.index = bkd_encode_header(image.header);
  auto root = bkd_serialize_node(tree.root(), image.index, image.data);
  // The partly filled image is dropped with this return, so callers never see the leftovers of a
  // failed walk.
  if (!root) return std::unexpected(std::move(root).error());
  image.header.root_is_leaf = root->is_leaf ? 1 : 0;
  image.header.root_offset = root->offset;
  // Puts the real root fields over the provisional ones; the length of the image does not change.
  bkd_write_header(image.index, image.header);
  return image;
}

template <BkdKey T>
Result<BkdBlock<T>> bkd_deserialize_block(std::span<const char> body) {
  constexpr std::uint64_t w = sizeof(T);
  const std::uint64_t size = body.size();
  if (size < 8) return std::unexpected(bkd_error("block body shorter than 8 bytes"));
  BkdBlock<T> block;
  block.capacity = get_le<std::uint32_t>(body, 0);
  const std::uint32_t count = get_le<std::uint32_t>(body, 4);
  // Every entry takes at least 8 bytes (its length and a coordinate count).
  block.entries.reserve(std::min<std::uint64_t>(count, (size - 8) / 8));
  // On entry to each pass `cursor` is at most `size`, so the subtractions below cannot wrap
  // around. Each check relies on the one before it, and their order must be kept.
  std::uint64_t cursor = 8;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (size - cursor < 4) {
      return std::unexpected(bkd_error("entry length runs past the block body"));
    }
    const std::uint64_t length = get_le<std::uint32_t>(body, cursor);
    // An entry needs at least its coordinate count. This also keeps `length - 4` below from
    // wrapping.
    if (length < 4) return std::unexpected(bkd_error("entry length below 4"));
    if (length > size - cursor - 4) {
      return std::unexpected(bkd_error("entry runs past the block body"));
    }
    const auto entry = body.subspan(cursor + 4, length);
    const std::uint64_t n = get_le<std::uint32_t>(entry, 0);
    // Dividing the room left gives the largest count that fits. With 4-byte keys and an entry of 9
    // bytes, (9 - 4) / 4 allows one coordinate, so a count of 0xffffffff is refused before the
    // reserve.
    if (n > (length - 4) / w) {
      return std::unexpected(bkd_error("coordinates run past the entry"));
    }
    BkdEntry<T> e;
    e.coords.reserve(n);
    std::uint64_t pos = 4;
    for (std::uint64_t c = 0; c < n; ++c, pos += w)
      e.coords.push_back(detail::get_key<T>(entry, pos));
    // The coordinates may fill the entry exactly, leaving no flag: with length 8 and one 4-byte
    // key, `pos` is 8.
    if (pos >= length) return std::unexpected(bkd_error("Invalid doc_ids flag"));
    const char flag = entry[pos++];
    if (flag == 1) {
      if (length - pos < 4) return std::unexpected(bkd_error("doc id count runs past the entry"));
      const std::uint64_t k = get_le<std::uint32_t>(entry, pos);
      pos += 4;
      if (k > (length - pos) / 4) return std::unexpected(bkd_error("doc ids run past the entry"));
      std::vector<std::uint32_t> ids;
      ids.reserve(k);
      for (std::uint64_t j = 0; j < k; ++j, pos += 4)
        ids.push_back(get_le<std::uint32_t>(entry, pos));
      // Assigned even when `k` is 0, so an empty list stays distinct from a missing one.
      e.doc_ids = std::move(ids);
    } else if (flag != 0) {
      return std::unexpected(bkd_error("Invalid doc_ids flag"));
    }
    block.entries.push_back(std::move(e));
    // Advances by the stored length rather than by `pos`, so unused bytes at the end of an entry
    // are skipped and the next entry is still found.
    cursor += 4 + length;
  }
  return block;
}

// A BKDError contributes its held text behind a fixed prefix, any other error its to_string()
// form. The tests compare the whole message, so the wording has to stay as it is.
Error bkd_block_deserialize_failed(const Error& inner) {
  std::string inner_text;
  if (const auto* bkd = inner.get_if<Error::BKDError>()) {
    inner_text = "Errors occurs when perform bkd indexing: " + bkd->error.serialization();
  } else {
    inner_text = inner.to_string();
  }
  return Error::data_corrupted("Block deserialize failed: " + inner_text);
}

#define VIMO_BKD_SERDE_INSTANTIATE(T, ...)                                           \
  template void bkd_encode_node_record<T>(std::string&, const BkdNodeRecord<T>&);    \
  template BkdNodeRecord<T> bkd_decode_node_record<T>(std::span<const char>);        \
  template Result<BkdNodeRef> bkd_serialize_node<T>(const BkdNode<T>&, std::string&, \
                                                    std::string&);                   \
  template Result<BkdTreeImage> bkd_serialize_tree<T>(const MutableBkdTree<T>&);     \
  template Result<BkdBlock<T>> bkd_deserialize_block<T>(std::span<const char>);
// The template bodies live in this source file, and the header declares these instantiations
// extern. Both sides expand the same key list, so a function added to one macro must be added to
// the other.
VIMO_BKD_KEY_TYPES(VIMO_BKD_SERDE_INSTANTIATE)
#undef VIMO_BKD_SERDE_INSTANTIATE

}  // namespace vimo::engine
