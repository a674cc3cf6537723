/*
 * Answers range and point queries on a flushed BKD tree by walking it depth first with an explicit
 * stack. Each node record sends the walk to one child or to both, and each leaf reached has its
 * entries tested one by one, because a leaf can hold points outside the range. Offsets and split
 * dimensions come from the file, so the walk counts its steps and turns impossible totals into
 * data-corrupted errors. A point query is a range query with equal, inclusive bounds, whose
 * entries are then reduced to a list of ids.
 */
#include "lib/engine/src/index/immutable/bkd_tree/bkd_tree_search.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vimo::engine {
namespace {

// A subtree still to be visited, with the number of records on the path above it; the root has
// depth 0.
struct Pending {
  BkdNodeRef node;
  std::uint64_t depth;
};

}  // namespace

template <BkdKey T>
Result<std::vector<BkdEntry<T>>> bkd_range_query(const ImmutableBkdTree<T>& tree,
                                                 const BkdEntry<T>& lower, const BkdEntry<T>& upper,
                                                 bool lower_inclusive, bool upper_inclusive) {
  const std::uint64_t dimensions = tree.header().dimensions;
  // Makes both bounds exactly `dimensions` long, so the later check of the split dimension against
  // `lo` also covers indexing into `hi`.
  if (lower.coords.size() != dimensions || upper.coords.size() != lower.coords.size()) {
    return std::unexpected(
        Error::data_corrupted("error: point dimensions do not match the tree's dimensions"));
  }
  const std::vector<T>& lo = lower.coords;
  const std::vector<T>& hi = upper.coords;
  const std::uint64_t max_nodes = tree.max_node_count();
  std::uint64_t nodes_seen = 0;
  std::uint64_t leaves_seen = 0;

  std::vector<BkdEntry<T>> out;
  // Depth first, left before right: the right child waits on the stack.
  std::vector<Pending> stack{{tree.root(), 0}};
  while (!stack.empty()) {
    Pending at = stack.back();
    stack.pop_back();
    // Goes down to one leaf without pushing the child taken next, so the stack holds only right
    // siblings put aside on the way.
    while (!at.node.is_leaf) {
      // Depth cap: a path visits distinct records, so it is no longer than the file allows.
      if (at.depth >= max_nodes) {
        return std::unexpected(Error::data_corrupted("bkdtree: path is deeper than the " +
                                                     std::to_string(max_nodes) +
                                                     " records index.kdi can hold"));
      }
      // Counts records over all paths, unlike the depth check. Without it, records that share
      // children could be walked again and again through different parents while every single path
      // stays short.
      if (++nodes_seen > max_nodes) {
        return std::unexpected(
            Error::data_corrupted("bkdtree: search visits more nodes than index.kdi holds"));
      }
      auto record = tree.read_node(at.node.offset);
      if (!record) return std::unexpected(std::move(record).error());
      const std::size_t d = record->split_dim;
      if (d >= lo.size()) {
        return std::unexpected(Error::data_corrupted(
            "Split dimension " + std::to_string(d) +
            " out of bounds for point coordinates with length " + std::to_string(lo.size())));
      }
      const T s = record->split_value;
      const BkdNodeRef left{record->left_is_leaf != 0, record->left};
      const BkdNodeRef right{record->right_is_leaf != 0, record->right};
      const std::uint64_t depth = at.depth + 1;
      // The pruning relies on left coordinates being at most `s` and right ones at least `s`, with
      // equal values possible on both sides. For s = 5 and an upper bound of 5, an inclusive bound
      // still has to look right, while an exclusive one can go left only.
      if (upper_inclusive ? s > hi[d] : s >= hi[d]) {
        at = {left, depth};
      } else if (lower_inclusive ? s < lo[d] : s <= lo[d]) {
        at = {right, depth};
      } else {
        stack.push_back({right, depth});
        at = {left, depth};
      }
    }
    // A sound tree reaches each leaf once, and has one more leaf than internal nodes.
    if (++leaves_seen > max_nodes + 1) {
      return std::unexpected(
          Error::data_corrupted("bkdtree: search visits more leaves than the tree holds"));
    }
    auto blocks = tree.read_leaf(at.node.offset);
    if (!blocks) return std::unexpected(std::move(blocks).error());
    for (const BkdBlock<T>& block : *blocks) {
      for (const BkdEntry<T>& entry : block.entries) {
        // The range test below is told to compare `dimensions` coordinates, and the block decoder
        // does not know that number, so short entries are stopped here.
        if (entry.coords.size() < dimensions) {
          return std::unexpected(Error::data_corrupted(
              "bkdtree: entry has " + std::to_string(entry.coords.size()) +
              " coordinates, the tree has " + std::to_string(dimensions) + " dimensions"));
        }
        if (bkd_entry_in_range(entry, lower, upper, lower_inclusive, upper_inclusive, dimensions)) {
          out.push_back(entry);
        }
      }
    }
  }
  return out;
}

// Entries without an id list add nothing. The same id may occur in several entries, and sorting
// first is what lets std::unique, which drops only adjacent repeats, remove all duplicates. The
// result is ascending.
template <BkdKey T>
std::vector<std::uint32_t> bkd_collect_doc_ids(const std::vector<BkdEntry<T>>& entries) {
  std::vector<std::uint32_t> ids;
  for (const BkdEntry<T>& entry : entries) {
    if (entry.doc_ids) ids.insert(ids.end(), entry.doc_ids->begin(), entry.doc_ids->end());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

template <BkdKey T>
Result<std::vector<std::uint32_t>> bkd_point_query(const ImmutableBkdTree<T>& tree,
                                                   const BkdEntry<T>& point) {
  // Both bounds must be inclusive, as an exclusive one would reject the point itself. When a split
  // value equals the point's coordinate, both children are searched.
  auto entries = bkd_range_query(tree, point, point, true, true);
  if (!entries) return std::unexpected(std::move(entries).error());
  return bkd_collect_doc_ids(*entries);
}

#define VIMO_BKD_SEARCH_INSTANTIATE(T, ...)                                                    \
  template Result<std::vector<BkdEntry<T>>> bkd_range_query<T>(                                \
      const ImmutableBkdTree<T>&, const BkdEntry<T>&, const BkdEntry<T>&, bool, bool);         \
  template std::vector<std::uint32_t> bkd_collect_doc_ids<T>(const std::vector<BkdEntry<T>>&); \
  template Result<std::vector<std::uint32_t>> bkd_point_query<T>(const ImmutableBkdTree<T>&,   \
                                                                 const BkdEntry<T>&);
// Creates the query functions for every key type in the shared list; the template bodies are
// defined only in this source file.
VIMO_BKD_KEY_TYPES(VIMO_BKD_SEARCH_INSTANTIATE)
#undef VIMO_BKD_SEARCH_INSTANTIATE

}  // namespace vimo::engine
