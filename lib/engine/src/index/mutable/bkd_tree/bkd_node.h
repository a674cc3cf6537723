// BkdNode: a node of the in-memory BKD tree, either internal or a leaf.
//
// An internal node routes a point left when its coordinate in `split_dim` is <= `split_value`
// (IEEE for floats, so NaN goes right) and owns both children. Invariant: every coordinate
// in `split_dim` of the left subtree is <= `split_value`, every one of the right subtree is
// >= it (NaN coordinates aside), which is what lets a search prune. A leaf owns an ordered
// list of blocks. Nodes belong to their MutableBkdTree; readers (the serializer, tests) walk
// them through const references while nobody writes to the tree.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "lib/engine/src/index/mutable/bkd_tree/bkd_entry.h"
#include "lib/engine/src/index/mutable/bkd_tree/internal/leaf_lookup.h"

namespace vimo::engine {

template <BkdKey T>
struct BkdNode;

template <BkdKey T>
struct BkdInternal {
  std::unique_ptr<BkdNode<T>> left;
  std::unique_ptr<BkdNode<T>> right;
  std::size_t split_dim = 0;
  T split_value{};
};

template <BkdKey T>
struct BkdLeaf {
  std::vector<BkdBlock<T>> blocks;

  // Derived state for insertion, never stored: the entry index by point, and the first
  // block that may still have room (every block before it is full).
  detail::LeafLookup<T> lookup;
  std::size_t first_open_block = 0;

  BkdLeaf() = default;
  explicit BkdLeaf(std::vector<BkdBlock<T>> b) : blocks(std::move(b)) { entries_moved(); }

  // Call after entries were removed or re-packed: positions and free room changed.
  void entries_moved() {
    lookup.mark_stale();
    first_open_block = 0;
  }
};

template <BkdKey T>
struct BkdNode {
  std::variant<BkdInternal<T>, BkdLeaf<T>> kind;

  bool is_leaf() const { return std::holds_alternative<BkdLeaf<T>>(kind); }
  BkdLeaf<T>* leaf() { return std::get_if<BkdLeaf<T>>(&kind); }
  const BkdLeaf<T>* leaf() const { return std::get_if<BkdLeaf<T>>(&kind); }
  BkdInternal<T>* internal() { return std::get_if<BkdInternal<T>>(&kind); }
  const BkdInternal<T>* internal() const { return std::get_if<BkdInternal<T>>(&kind); }
};

}  // namespace vimo::engine
