// BkdEntry and BkdBlock: the points of a BKD tree and the blocks that hold them.
//
// A `BkdEntry` is one distinct point (`coords`, one key per dimension) with the ids of the
// documents at it. Entries made by insertion always carry a doc-id list; an entry without
// one is a query point or a stored entry whose file says so. A `BkdBlock` is an ordered run
// of entries with the `capacity` it was made for (written into the tree files). The same
// records serve the in-memory tree, the query points and the entries decoded from tree
// files. Plain values: whoever holds one owns it; no synchronisation of their own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "lib/engine/src/index/mutable/bkd_tree/bkd_key.h"
#include "lib/engine/src/index/mutable/bkd_tree/internal/fatal.h"

namespace vimo::engine {

template <BkdKey T>
struct BkdEntry {
  std::vector<T> coords;
  std::optional<std::vector<std::uint32_t>> doc_ids;

  friend bool operator==(const BkdEntry&, const BkdEntry&) = default;
};

template <BkdKey T>
struct BkdBlock {
  std::vector<BkdEntry<T>> entries;
  std::uint64_t capacity = 0;

  friend bool operator==(const BkdBlock&, const BkdBlock&) = default;
};

// A query point: `coords` = [key] and no doc-id list.
template <BkdKey T>
BkdEntry<T> bkd_query_point(T key) {
  return BkdEntry<T>{{key}, std::nullopt};
}

// An empty block made for `capacity` entries. The room is reserved up front (capped, so
// that a huge capacity cannot ask for more memory than the entries will ever need at once;
// the vector still grows normally past the cap).
template <BkdKey T>
BkdBlock<T> bkd_new_block(std::uint64_t capacity) {
  constexpr std::uint64_t kMaxReserve = 65535;
  BkdBlock<T> block;
  block.entries.reserve(static_cast<std::size_t>(std::min(capacity, kMaxReserve)));
  block.capacity = capacity;
  return block;
}

// Cuts `run`, in order, into blocks of `chunk_size` entries (the last one shorter), each
// sized exactly and with `capacity` = chunk_size. An empty run gives no blocks.
// REQUIRES: chunk_size > 0 (a zero size stops the program).
template <BkdKey T>
std::vector<BkdBlock<T>> bkd_chunk_entries(std::vector<BkdEntry<T>>&& run,
                                           std::uint64_t chunk_size) {
  if (chunk_size == 0) detail::bkd_fatal("chunk size must be non-zero");
  std::vector<BkdBlock<T>> blocks;
  blocks.reserve(static_cast<std::size_t>((run.size() + chunk_size - 1) / chunk_size));
  for (std::size_t start = 0; start < run.size();) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, run.size() - start));
    BkdBlock<T> block;
    block.capacity = chunk_size;
    block.entries.reserve(n);
    std::move(run.begin() + static_cast<std::ptrdiff_t>(start),
              run.begin() + static_cast<std::ptrdiff_t>(start + n),
              std::back_inserter(block.entries));
    blocks.push_back(std::move(block));
    start += n;
  }
  return blocks;
}

namespace detail {
// The positions 0..n-1 ordered by `keys` ascending, equal keys in position order.
std::vector<std::size_t> bkd_stable_order(const std::vector<std::uint64_t>& keys);
}  // namespace detail

// Sorts a run of entries ascending by coordinate `dim`, stable, with NaN after every
// number (see bkd_key_sort_less). The keys are sorted as bkd_sort_key numbers, so the sort
// itself is compiled once for all key types. REQUIRES: every entry has more than `dim`
// coordinates.
template <BkdKey T>
void bkd_sort_entries(std::vector<BkdEntry<T>>& run, std::size_t dim) {
  std::vector<std::uint64_t> keys;
  keys.reserve(run.size());
  for (const BkdEntry<T>& e : run) keys.push_back(bkd_sort_key(e.coords[dim]));
  std::vector<BkdEntry<T>> sorted;
  sorted.reserve(run.size());
  for (std::size_t i : detail::bkd_stable_order(keys)) sorted.push_back(std::move(run[i]));
  run = std::move(sorted);
}

}  // namespace vimo::engine
