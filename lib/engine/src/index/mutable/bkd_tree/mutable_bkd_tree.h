// MutableBkdTree: the in-memory, writable k-d tree of one numeric field.
//
// Leaves hold their points in blocks of up to `block_capacity` entries; a leaf that grows
// past `leaf_capacity` blocks is split at the median entry along the dimension of largest
// variance. Equal points share one entry whose doc-id list grows; a list longer than
// `doc_ids_sort_threshold` ids is kept sorted and free of duplicates. Removing a document
// walks the whole tree, re-packs sparse leaves and merges sibling leaves that fit into one.
// The engine builds every tree with (1, 512, 65535); at a flush the owner writes the tree
// out through `root()` and replaces it with a fresh one of the same settings.
//
// The tree owns every node, block and entry. It has no lock: one thread at a time may
// call a non-const function; const access is safe while nobody writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lib/engine/src/error/error.h"
#include "lib/engine/src/index/mutable/bkd_tree/bkd_node.h"

namespace vimo::engine {

inline constexpr std::uint64_t kBkdDocIdsSortThreshold = 512;

template <BkdKey T>
class MutableBkdTree {
 public:
  // A tree whose root is a leaf with one empty block of `block_capacity`.
  // REQUIRES: leaf_capacity >= 1, block_capacity >= 1.
  MutableBkdTree(std::uint64_t dimensions, std::uint64_t leaf_capacity,
                 std::uint64_t block_capacity);
  // A moved-from tree may only be assigned to or destroyed.
  MutableBkdTree(MutableBkdTree&&) noexcept;
  MutableBkdTree& operator=(MutableBkdTree&&) noexcept;
  ~MutableBkdTree();

  const BkdNode<T>& root() const { return *root_; }
  std::uint64_t dimensions() const { return dimensions_; }
  std::uint64_t leaf_capacity() const { return leaf_capacity_; }
  std::uint64_t block_capacity() const { return block_capacity_; }
  std::uint64_t doc_ids_sort_threshold() const { return doc_ids_sort_threshold_; }

  // Adds `doc_id` at `point`. Fails with DataCorrupted "error: point dimensions do not
  // match the tree's dimensions" when the point's length is not `dimensions`; the tree is
  // then unchanged.
  friend Result<void> mutable_bkd_insert(MutableBkdTree& tree, std::span<const T> point,
                                         std::uint32_t doc_id) {
    return tree.insert(point, doc_id);
  }

  // Removes `doc_id` from every entry; never fails. A doc id held by no entry changes no
  // list, but the pass still re-packs and merges leaves that have become sparse.
  friend void mutable_bkd_delete(MutableBkdTree& tree, std::uint32_t doc_id) {
    tree.remove(doc_id);
  }

  // Calls `visit` for every entry whose coordinates lie within the bounds (see
  // bkd_entry_in_range), leaves left to right, entries in stored order. Fails with
  // DataCorrupted when the lower point's length is not `dimensions` or the upper point's
  // differs from it.
  template <class Visit>
  Result<void> for_each_in_range(const BkdEntry<T>& lower, const BkdEntry<T>& upper,
                                 bool lower_inclusive, bool upper_inclusive, Visit&& visit) const;

  // The leaves, left to right, that may hold entries within the bounds (the pruning walk
  // of for_each_in_range); same failures.
  Result<void> candidate_leaves(const BkdEntry<T>& lower, const BkdEntry<T>& upper,
                                bool lower_inclusive, bool upper_inclusive,
                                std::vector<const BkdLeaf<T>*>& out) const;

 private:
  Result<void> insert(std::span<const T> point, std::uint32_t doc_id);
  void remove(std::uint32_t doc_id);
  void append_doc_id(BkdEntry<T>& entry, std::uint32_t doc_id) const;
  void split_leaf(BkdNode<T>& node) const;

  std::unique_ptr<BkdNode<T>> root_;
  std::uint64_t dimensions_;
  std::uint64_t leaf_capacity_;
  std::uint64_t block_capacity_;
  std::uint64_t doc_ids_sort_threshold_ = kBkdDocIdsSortThreshold;
};

// Whether `entry` lies within the bounds in each of the first `dimensions` coordinates:
// c >= lo (c > lo when the lower bound is exclusive) and c <= hi (c < hi when exclusive).
// A NaN coordinate or bound fails. An entry or bound with fewer than `dimensions`
// coordinates is out of range (nothing past its end is read).
template <BkdKey T>
bool bkd_entry_in_range(const BkdEntry<T>& entry, const BkdEntry<T>& lower,
                        const BkdEntry<T>& upper, bool lower_inclusive, bool upper_inclusive,
                        std::uint64_t dimensions) {
  if (entry.coords.size() < dimensions || lower.coords.size() < dimensions ||
      upper.coords.size() < dimensions) {
    return false;
  }
  for (std::size_t j = 0; j < dimensions; ++j) {
    const T c = entry.coords[j];
    const bool lower_ok = lower_inclusive ? c >= lower.coords[j] : c > lower.coords[j];
    if (!lower_ok) return false;
    const bool upper_ok = upper_inclusive ? c <= upper.coords[j] : c < upper.coords[j];
    if (!upper_ok) return false;
  }
  return true;
}

template <BkdKey T>
template <class Visit>
Result<void> MutableBkdTree<T>::for_each_in_range(const BkdEntry<T>& lower,
                                                  const BkdEntry<T>& upper, bool lower_inclusive,
                                                  bool upper_inclusive, Visit&& visit) const {
  std::vector<const BkdLeaf<T>*> leaves;
  auto status = candidate_leaves(lower, upper, lower_inclusive, upper_inclusive, leaves);
  if (!status) return status;
  for (const BkdLeaf<T>* leaf : leaves) {
    for (const BkdBlock<T>& block : leaf->blocks) {
      for (const BkdEntry<T>& entry : block.entries) {
        if (bkd_entry_in_range(entry, lower, upper, lower_inclusive, upper_inclusive,
                               dimensions_)) {
          visit(entry);
        }
      }
    }
  }
  return {};
}

template <BkdKey T>
MutableBkdTree<T> mutable_bkd_new(std::uint64_t dimensions, std::uint64_t leaf_capacity,
                                  std::uint64_t block_capacity) {
  return MutableBkdTree<T>(dimensions, leaf_capacity, block_capacity);
}

// The matching entries of a range query on the in-memory tree, copied, in tree order.
template <BkdKey T>
Result<std::vector<BkdEntry<T>>> mutable_bkd_range_query(const MutableBkdTree<T>& tree,
                                                         const BkdEntry<T>& lower,
                                                         const BkdEntry<T>& upper,
                                                         bool lower_inclusive,
                                                         bool upper_inclusive) {
  std::vector<BkdEntry<T>> out;
  auto status = tree.for_each_in_range(lower, upper, lower_inclusive, upper_inclusive,
                                       [&out](const BkdEntry<T>& e) { out.push_back(e); });
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

// The split value between the left half's last coordinate `a` and the right half's first
// `b` (a <= b in sort order): their midpoint, truncated toward zero for integer keys and
// rounded to nearest for f32, always within [a, b], so that `a` routes left and the
// tree's invariant holds for 64-bit keys beyond 2^53 and for sums that overflow. When `b`
// is NaN the value is `a`.
template <BkdKey T>
T bkd_split_value(T a, T b);

#define VIMO_BKD_EXTERN(T, ...) extern template class MutableBkdTree<T>;
VIMO_BKD_KEY_TYPES(VIMO_BKD_EXTERN)
#undef VIMO_BKD_EXTERN

}  // namespace vimo::engine
