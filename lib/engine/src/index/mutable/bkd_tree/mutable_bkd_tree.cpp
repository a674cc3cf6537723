/*
 * Inserts points into the in-memory BKD tree, removes documents from it and collects the leaves a
 * range query has to read. Insertion walks from the root to one leaf, then adds the id to an equal
 * point or stores a new entry, and a leaf with too many blocks becomes an internal node with two
 * leaves. Removal does the reverse: it strips the id, re-packs leaves and folds sibling leaves
 * back into their parent. Code that moves entries has to mark the leaf's lookup stale, because the
 * next insertion trusts it for positions. Traversals use explicit loops and lists, so tree depth
 * does not consume call stack.
 */
#include "lib/engine/src/index/mutable/bkd_tree/mutable_bkd_tree.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "lib/engine/src/index/mutable/bkd_tree/num_cast.h"

namespace vimo::engine {
namespace {

constexpr const char* kDimensionMismatch =
    "error: point dimensions do not match the tree's dimensions";

// Running mean and sum of squared deviations of one dimension (Welford).
struct DimStats {
  double mean = 0.0;
  // Left undivided by the count: split_leaf only compares dimensions of the same entries, so the
  // sum ranks them as the variance would.
  double m2 = 0.0;
  std::uint64_t count = 0;

  void add(double x) {
    const std::uint64_t n = count + 1;
    const double delta = x - mean;
    mean = delta / static_cast<double>(n) + mean;
    // Multiplies the deviation from the new mean by the one from the old mean, so it has to follow
    // the mean update. Adding 2 then 4 gives mean 3 and m2 = (4 - 3) * 2 = 2.
    m2 = (x - mean) * delta + m2;
    count = n;
  }
};

// Ceil(entries / capacity) without overflow. REQUIRES: capacity > 0.
std::uint64_t blocks_needed(std::uint64_t entries, std::uint64_t capacity) {
  // For 10 entries and capacity 4 this is 2 + 1 = 3; zero entries need zero blocks.
  return entries / capacity + (entries % capacity != 0 ? 1 : 0);
}

// Moves the entries out in block order and leaves `blocks` empty, so the caller has to give the
// leaf new content afterwards.
template <BkdKey T>
std::vector<BkdEntry<T>> take_entries(std::vector<BkdBlock<T>>& blocks) {
  std::size_t total = 0;
  for (const auto& b : blocks) total += b.entries.size();
  std::vector<BkdEntry<T>> run;
  run.reserve(total);
  for (auto& b : blocks) {
    std::move(b.entries.begin(), b.entries.end(), std::back_inserter(run));
  }
  blocks.clear();
  return run;
}

// One step of the removal pass on a leaf: strips the id, drops entries left without ids
// and re-packs the leaf when fewer blocks would hold it. Returns its block count.
template <BkdKey T>
std::size_t remove_from_leaf(BkdLeaf<T>& leaf, std::uint32_t doc_id, std::uint64_t block_capacity) {
  bool moved = false;
  std::size_t remaining = 0;
  for (BkdBlock<T>& block : leaf.blocks) {
    auto& entries = block.entries;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      BkdEntry<T>& e = entries[i];
      // Erases every occurrence, since a list not yet past the sort threshold may hold the same id
      // twice.
      if (e.doc_ids) std::erase(*e.doc_ids, doc_id);
      if (!e.doc_ids || e.doc_ids->empty()) {
        moved = true;
        continue;
      }
      // Compacts in place, keeping the order; the test avoids moving an entry onto itself.
      if (kept != i) entries[kept] = std::move(e);
      ++kept;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
    remaining += kept;
  }
  // With capacity 4, three blocks left with 3, 1 and 4 entries need only two, so they are
  // re-packed. A leaf with nothing left ends up with no blocks at all, which insert copes with by
  // appending one.
  if (blocks_needed(remaining, block_capacity) < leaf.blocks.size()) {
    leaf.blocks = bkd_chunk_entries(take_entries(leaf.blocks), block_capacity);
    moved = true;
  }
  if (moved) leaf.entries_moved();
  return leaf.blocks.size();
}

}  // namespace

// Picks the value between the last left coordinate `a` and the first right one `b`, given in sort
// order (NaN last). The result must lie in [a, b] or the node's routing invariant breaks. For
// integers 3 and 8 it is 11 / 2 = 5; the 128-bit sum cannot overflow even for 64-bit keys.
template <BkdKey T>
T bkd_split_value(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    // Exact midpoint, truncated toward zero: always between a and b.
    const __int128 sum = static_cast<__int128>(a) + static_cast<__int128>(b);
    return static_cast<T>(sum / 2);
  } else {
    // With `a` a number, the numbers stay left and the NaNs right. If both are NaN the split value
    // is NaN, and then insertion goes right while a search visits both sides.
    if (std::isnan(b)) return a;
    const double da = a;
    const double db = b;
    double m = (da + db) * 0.5;
    if (!(da <= m && m <= db)) m = da * 0.5 + db * 0.5;  // the sum overflowed
    T s = *num_cast<T>(m);
    if (!(a <= s && s <= b)) s = a;  // -inf and +inf: the midpoint is NaN
    return s;
  }
}

template <BkdKey T>
MutableBkdTree<T>::MutableBkdTree(std::uint64_t dimensions, std::uint64_t leaf_capacity,
                                  std::uint64_t block_capacity)
    : root_(std::make_unique<BkdNode<T>>()),
      dimensions_(dimensions),
      leaf_capacity_(leaf_capacity),
      block_capacity_(block_capacity) {
  // Starting with one empty block lets the first insertion find room; the default leaf's lookup is
  // not stale because there is nothing to index.
  BkdLeaf<T> leaf;
  leaf.blocks.push_back(bkd_new_block<T>(block_capacity));
  root_->kind = std::move(leaf);
}

// The source is left with a null root, which the destructor and move assignment accept but insert,
// remove and searches do not.
template <BkdKey T>
MutableBkdTree<T>::MutableBkdTree(MutableBkdTree&&) noexcept = default;
template <BkdKey T>
MutableBkdTree<T>& MutableBkdTree<T>::operator=(MutableBkdTree&& other) noexcept {
  // On self-assignment the root would move into `old` and be destroyed with it.
  if (this != &other) {
    MutableBkdTree old(std::move(*this));  // dropped through the iterative destructor
    root_ = std::move(other.root_);
    dimensions_ = other.dimensions_;
    leaf_capacity_ = other.leaf_capacity_;
    block_capacity_ = other.block_capacity_;
    doc_ids_sort_threshold_ = other.doc_ids_sort_threshold_;
  }
  return *this;
}

// Dismantles the tree without recursion: a tree fed adversarial keys can be deep.
template <BkdKey T>
MutableBkdTree<T>::~MutableBkdTree() {
  std::vector<std::unique_ptr<BkdNode<T>>> pending;
  if (root_) pending.push_back(std::move(root_));
  while (!pending.empty()) {
    std::unique_ptr<BkdNode<T>> node = std::move(pending.back());
    pending.pop_back();
    if (BkdInternal<T>* in = node->internal()) {
      // Detaching the children first means that freeing `node` at the end of the pass frees one
      // node and does not recurse.
      if (in->left) pending.push_back(std::move(in->left));
      if (in->right) pending.push_back(std::move(in->right));
    }
  }
}

template <BkdKey T>
Result<void> MutableBkdTree<T>::insert(std::span<const T> point, std::uint32_t doc_id) {
  if (point.size() != dimensions_)
    return std::unexpected(Error::data_corrupted(kDimensionMismatch));

  BkdNode<T>* node = root_.get();
  while (BkdInternal<T>* in = node->internal()) {
    // IEEE: a NaN on either side makes the test false, so NaN goes right.
    node = in->split_value >= point[in->split_dim] ? in->left.get() : in->right.get();
  }
  BkdLeaf<T>& leaf = *node->leaf();
  // Must come before the find: after a split, merge or removal the table is empty and would miss
  // existing points.
  if (leaf.lookup.stale()) leaf.lookup.rebuild(leaf.blocks);

  if (auto loc = leaf.lookup.find(leaf.blocks, point)) {
    append_doc_id(leaf.blocks[loc->block].entries[loc->entry], doc_id);
    return {};
  }

  BkdEntry<T> entry{std::vector<T>(point.begin(), point.end()), std::vector<std::uint32_t>{doc_id}};
  // A leaf already at leaf_capacity_ blocks skips the search for room, so its next new point opens
  // a block and causes a split. With leaf capacity 2 and block capacity 4, distinct points 1 to 4
  // fill the first block, the 5th opens the second, and the 6th opens a third and splits the leaf.
  if (leaf.blocks.size() < leaf_capacity_) {
    auto& blocks = leaf.blocks;
    // A reference, so the progress past full blocks is kept for later insertions until
    // entries_moved resets it.
    std::size_t& b = leaf.first_open_block;
    while (b < blocks.size() && blocks[b].entries.size() >= block_capacity_) ++b;
    if (b < blocks.size()) {
      blocks[b].entries.push_back(std::move(entry));
      leaf.lookup.add(point, {static_cast<std::uint32_t>(b),
                              static_cast<std::uint32_t>(blocks[b].entries.size() - 1)});
      return {};
    }
  }
  BkdBlock<T> block = bkd_new_block<T>(block_capacity_);
  block.entries.push_back(std::move(entry));
  leaf.blocks.push_back(std::move(block));
  leaf.lookup.add(point, {static_cast<std::uint32_t>(leaf.blocks.size() - 1), 0});
  // Has to be the last step: the split replaces the node's content, and `leaf` refers into it.
  if (leaf.blocks.size() > leaf_capacity_) split_leaf(*node);
  return {};
}

// Lists longer than the threshold are always sorted and free of duplicates (the append
// that took them past it sorted them, removals keep the order), so a new id is placed by
// binary search instead of re-sorting the list at every append: appending ascending ids,
// the common case, costs O(log n).
template <BkdKey T>
void MutableBkdTree<T>::append_doc_id(BkdEntry<T>& entry, std::uint32_t doc_id) const {
  if (!entry.doc_ids) entry.doc_ids.emplace();
  std::vector<std::uint32_t>& ids = *entry.doc_ids;
  if (ids.size() > doc_ids_sort_threshold_) {
    auto it = std::lower_bound(ids.begin(), ids.end(), doc_id);
    if (it == ids.end() || *it != doc_id) ids.insert(it, doc_id);
    return;
  }
  // Up to the threshold ids are appended unsorted, duplicates included. With threshold 3, {5, 2,
  // 5} plus 1 becomes {1, 2, 5}: deduplication can bring the list back to the threshold, and the
  // next append is again a plain push.
  ids.push_back(doc_id);
  if (ids.size() > doc_ids_sort_threshold_) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
}

// Turns the leaf into an internal node in place: picks the dimension with the largest spread,
// sorts the entries by it and gives each child half. Parents keep pointing at the same node.
template <BkdKey T>
void MutableBkdTree<T>::split_leaf(BkdNode<T>& node) const {
  BkdLeaf<T>* leaf = node.leaf();
  if (leaf == nullptr)
    detail::bkd_fatal("internal error: entered unreachable code: node should be a leaf node");
  std::size_t k = 0;
  for (const auto& b : leaf->blocks) k += b.entries.size();
  if (k < 2) return;

  std::vector<DimStats> stats(dimensions_);
  for (const auto& b : leaf->blocks) {
    for (const auto& e : b.entries) {
      for (std::size_t i = 0; i < e.coords.size() && i < stats.size(); ++i) {
        // Large 64-bit keys may be rounded here, which affects only the choice of dimension, not
        // the split value.
        stats[i].add(static_cast<double>(e.coords[i]));
      }
    }
  }
  std::size_t dim = 0;
  for (std::size_t i = 1; i < stats.size(); ++i) {
    // Ties go to the later dimension: sums {4, 9, 9} choose 2. A NaN sum, from a NaN or infinite
    // coordinate, never wins this test, but if dimension 0 has it, dimension 0 stays chosen.
    if (stats[i].m2 >= stats[dim].m2) dim = i;
  }

  std::vector<BkdEntry<T>> run = take_entries(leaf->blocks);
  bkd_sort_entries(run, dim);
  // At least 1 because k >= 2, so run[mid - 1] exists. Five entries split into 2 and 3. The split
  // value is read before the right half is moved out.
  const std::size_t mid = k / 2;
  const T split_value = bkd_split_value(run[mid - 1].coords[dim], run[mid].coords[dim]);
  std::vector<BkdEntry<T>> right_run(std::make_move_iterator(run.begin() + mid),
                                     std::make_move_iterator(run.end()));
  run.resize(mid);

  BkdInternal<T> internal;
  internal.left = std::make_unique<BkdNode<T>>();
  internal.left->kind = BkdLeaf<T>(bkd_chunk_entries(std::move(run), block_capacity_));
  internal.right = std::make_unique<BkdNode<T>>();
  internal.right->kind = BkdLeaf<T>(bkd_chunk_entries(std::move(right_run), block_capacity_));
  internal.split_dim = dim;
  internal.split_value = split_value;
  node.kind = std::move(internal);
}

// The removal pass, bottom-up without recursion: nodes are listed in pre-order, then
// handled in reverse so both children of a node are done before it.
template <BkdKey T>
void MutableBkdTree<T>::remove(std::uint32_t doc_id) {
  struct Frame {
    BkdNode<T>* node;
    // The split dimension of the node's parent (0 for the root), by which the entries are sorted
    // if this node becomes a merged leaf.
    std::size_t sort_dim;
    // Children are kept as indices, since the vector may reallocate while it grows.
    std::size_t left = 0;
    std::size_t right = 0;
    bool is_leaf = false;
    std::size_t blocks = 0;
  };
  std::vector<Frame> frames;
  frames.push_back({root_.get(), 0});
  // The list grows during the walk, so the size is read again at each step; a child gets a higher
  // index than its parent.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (BkdInternal<T>* in = frames[i].node->internal()) {
      const std::size_t d = in->split_dim;
      frames[i].left = frames.size();
      frames.push_back({in->left.get(), d});
      frames[i].right = frames.size();
      frames.push_back({in->right.get(), d});
    }
  }
  for (std::size_t i = frames.size(); i-- > 0;) {
    Frame& f = frames[i];
    if (BkdLeaf<T>* leaf = f.node->leaf()) {
      f.is_leaf = true;
      f.blocks = remove_from_leaf(*leaf, doc_id, block_capacity_);
      continue;
    }
    const Frame& l = frames[f.left];
    const Frame& r = frames[f.right];
    // Merges two leaves only if their blocks fit in one: with leaf capacity 4, 2 + 1 merge and 3 +
    // 2 do not.
    if (!l.is_leaf || !r.is_leaf || l.blocks + r.blocks > leaf_capacity_) continue;

    BkdInternal<T>& in = *f.node->internal();
    auto& lb = in.left->leaf()->blocks;
    auto& rb = in.right->leaf()->blocks;
    std::vector<BkdEntry<T>> run;
    // Takes blocks alternately from left and right. The sort below is stable, so this order
    // survives among entries with equal coordinates in sort_dim.
    for (std::size_t b = 0; b < std::max(lb.size(), rb.size()); ++b) {
      for (auto* side : {&lb, &rb}) {
        if (b < side->size()) {
          auto& entries = (*side)[b].entries;
          std::move(entries.begin(), entries.end(), std::back_inserter(run));
        }
      }
    }
    if (run.size() >= 2) bkd_sort_entries(run, f.sort_dim);
    // Destroys both children, so `lb`, `rb` and the node pointers in their frames dangle from here
    // on; those frames were already handled.
    f.node->kind = BkdLeaf<T>(bkd_chunk_entries(std::move(run), block_capacity_));
    // Lets the parent, handled later, merge this node in turn, so merges can climb to the root.
    f.is_leaf = true;
    f.blocks = f.node->leaf()->blocks.size();
  }
}

// Appends to `out`, left to right, the leaves that may hold points within the bounds. Their
// entries are not checked, so the caller still has to filter them, and the pointers last only
// until the tree is changed.
template <BkdKey T>
Result<void> MutableBkdTree<T>::candidate_leaves(const BkdEntry<T>& lower, const BkdEntry<T>& upper,
                                                 bool lower_inclusive, bool upper_inclusive,
                                                 std::vector<const BkdLeaf<T>*>& out) const {
  if (lower.coords.size() != dimensions_ || upper.coords.size() != lower.coords.size()) {
    return std::unexpected(Error::data_corrupted(kDimensionMismatch));
  }
  std::vector<const BkdNode<T>*> pending{root_.get()};
  while (!pending.empty()) {
    const BkdNode<T>* node = pending.back();
    pending.pop_back();
    while (const BkdInternal<T>* in = node->internal()) {
      const std::size_t d = in->split_dim;
      const T s = in->split_value;
      const T hi = upper.coords[d];
      const T lo = lower.coords[d];
      // A point equal to the split value can be on either side. With s = 10 and upper bound 10, an
      // inclusive bound must keep the right side, while an exclusive one can drop it.
      if (upper_inclusive ? s > hi : s >= hi) {
        node = in->left.get();  // nothing on the right can be below the upper bound
      } else if (lower_inclusive ? s < lo : s <= lo) {
        // The left side holds values up to `s`, so it is skipped when `s` is below the lower
        // bound, or equal to an exclusive one.
        node = in->right.get();
      } else {
        pending.push_back(in->right.get());
        node = in->left.get();
      }
    }
    out.push_back(node->leaf());
  }
  return {};
}

#define VIMO_BKD_INSTANTIATE(T, ...) \
  template class MutableBkdTree<T>;  \
  template T bkd_split_value<T>(T a, T b);

// The member templates are defined in this source file, so they are instantiated here for the ten
// key types to let other sources link to them.
VIMO_BKD_KEY_TYPES(VIMO_BKD_INSTANTIATE)
#undef VIMO_BKD_INSTANTIATE

}  // namespace vimo::engine
