// LeafLookup: a hash index from a point to its entry inside one leaf of the in-memory tree.
//
// Insertion must find the entry equal to a new point. Scanning the leaf would make filling
// a leaf quadratic (a leaf takes up to leaf_capacity x block_capacity entries), so each leaf
// keeps this open-addressing table of entry positions. It is derived data: never written to
// files, rebuilt from the blocks whenever entries move (deletion, re-chunking, split, merge
// mark it stale; the next insertion into the leaf rebuilds it). Points with a NaN coordinate
// are never entered: they equal nothing. Not synchronised; the tree's owner serialises use.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/engine/src/index/mutable/bkd_tree/bkd_entry.h"

namespace vimo::engine::detail {

struct EntryLoc {
  std::uint32_t block = 0;
  std::uint32_t entry = 0;
};

template <BkdKey T>
std::uint64_t bkd_key_bits(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    if (v == T(0)) v = T(0);  // -0 and 0 are equal points, so they must hash alike
    if constexpr (sizeof(T) == 4) {
      return std::bit_cast<std::uint32_t>(v);
    } else {
      return std::bit_cast<std::uint64_t>(v);
    }
  } else {
    return static_cast<std::uint64_t>(v);
  }
}

inline std::uint64_t mix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

template <BkdKey T>
std::uint64_t bkd_point_hash(std::span<const T> point) {
  std::uint64_t h = point.size();
  for (T c : point) h = mix64(h ^ bkd_key_bits(c));
  return h;
}

template <BkdKey T>
bool bkd_point_has_nan(std::span<const T> point) {
  for (T c : point) {
    if (bkd_key_is_nan(c)) return true;
  }
  return false;
}

template <BkdKey T>
bool bkd_points_equal(std::span<const T> a, std::span<const T> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!bkd_key_equal(a[i], b[i])) return false;
  }
  return true;
}

template <BkdKey T>
class LeafLookup {
 public:
  bool stale() const { return stale_; }
  // Drops the table; the next use rebuilds it.
  void mark_stale() {
    stale_ = true;
    slots_ = {};
    size_ = 0;
  }

  void rebuild(const std::vector<BkdBlock<T>>& blocks) {
    slots_ = {};
    size_ = 0;
    stale_ = false;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const auto& entries = blocks[b].entries;
      for (std::size_t e = 0; e < entries.size(); ++e) {
        add(entries[e].coords,
            EntryLoc{static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e)});
      }
    }
  }

  // The position of the first entry, in block order, whose coords equal `point`. A leaf
  // can hold two equal points after a merge, so the whole probe chain is looked at.
  // REQUIRES: !stale().
  std::optional<EntryLoc> find(const std::vector<BkdBlock<T>>& blocks,
                               std::span<const T> point) const {
    if (slots_.empty() || bkd_point_has_nan(point)) return std::nullopt;
    const std::uint64_t h = bkd_point_hash(point);
    std::optional<EntryLoc> best;
    for (std::size_t i = h & mask(); slots_[i].used; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.hash != h ||
          !bkd_points_equal<T>(blocks[s.loc.block].entries[s.loc.entry].coords, point)) {
        continue;
      }
      if (!best || s.loc.block < best->block ||
          (s.loc.block == best->block && s.loc.entry < best->entry)) {
        best = s.loc;
      }
    }
    return best;
  }

  // Records the entry with coords `point` at `loc`.
  void add(std::span<const T> point, EntryLoc loc) {
    if (bkd_point_has_nan(point)) return;
    if ((size_ + 1) * 10 > slots_.size() * 7) grow();
    insert_slot(Slot{bkd_point_hash(point), loc, true});
    ++size_;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    EntryLoc loc;
    bool used = false;
  };

  std::size_t mask() const { return slots_.size() - 1; }

  void insert_slot(const Slot& slot) {
    std::size_t i = slot.hash & mask();
    while (slots_[i].used) i = (i + 1) & mask();
    slots_[i] = slot;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    for (const Slot& s : old) {
      if (s.used) insert_slot(s);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  bool stale_ = false;  // a new, empty leaf has nothing to index
};

}  // namespace vimo::engine::detail
