// Point and range search over one flushed BKD tree.
//
// `bkd_range_query` walks the tree from the root in its header, skipping every subtree the
// split values rule out (the left subtree holds coordinates <= the split value, the right
// one >= it, so a bound equal to the split value prunes only where its flag excludes
// equality; a NaN bound or split value never prunes), reads the leaves that remain and
// keeps the entries inside the bounds (bkd_entry_in_range), in tree order: leaves left to
// right, blocks and entries in stored order.
//
// A damaged file cannot make the walk run away: child records always lie after their parent
// (checked when a record is read), a path may not be longer than index.kdi has records, and
// the walk visits no more records and leaves than the file can hold; beyond any of these it
// fails with DataCorrupted. The first error ends the query and nothing partial is returned; the
// tree stays usable.
//
// Results are sorted lists of doc ids, each once: what a doc-id iterator over the tree's
// hits yields (score 0.0 for every hit). Runs on the calling thread; the tree may be
// searched from several threads (see immutable_bkd_tree.h).
#pragma once

#include <cstdint>
#include <vector>

#include "lib/engine/src/error/error.h"
#include "lib/engine/src/index/immutable/bkd_tree/immutable_bkd_tree.h"

namespace vimo::engine {

// The entries within [lower, upper] (each end inclusive or not). Fails with DataCorrupted
// "error: point dimensions do not match the tree's dimensions" when the lower point's
// length is not the tree's `dimensions` or the upper point's differs from it; with
// DataCorrupted "Split dimension <d> out of bounds for point coordinates with length <n>"
// for a record that splits on a dimension the points lack; and with DataCorrupted when a
// stored entry has fewer coordinates than the tree's dimensions.
template <BkdKey T>
Result<std::vector<BkdEntry<T>>> bkd_range_query(const ImmutableBkdTree<T>& tree,
                                                 const BkdEntry<T>& lower, const BkdEntry<T>& upper,
                                                 bool lower_inclusive, bool upper_inclusive);

// The doc ids of `entries`, ascending and each once. Entries without a doc-id list add none.
template <BkdKey T>
std::vector<std::uint32_t> bkd_collect_doc_ids(const std::vector<BkdEntry<T>>& entries);

// The doc ids of the entries at exactly `point` (a range query with both bounds `point`,
// inclusive), ascending and each once.
template <BkdKey T>
Result<std::vector<std::uint32_t>> bkd_point_query(const ImmutableBkdTree<T>& tree,
                                                   const BkdEntry<T>& point);

#define VIMO_BKD_SEARCH_EXTERN(T, ...)                                                 \
  extern template Result<std::vector<BkdEntry<T>>> bkd_range_query<T>(                 \
      const ImmutableBkdTree<T>&, const BkdEntry<T>&, const BkdEntry<T>&, bool, bool); \
  extern template std::vector<std::uint32_t> bkd_collect_doc_ids<T>(                   \
      const std::vector<BkdEntry<T>>&);                                                \
  extern template Result<std::vector<std::uint32_t>> bkd_point_query<T>(               \
      const ImmutableBkdTree<T>&, const BkdEntry<T>&);
VIMO_BKD_KEY_TYPES(VIMO_BKD_SEARCH_EXTERN)
#undef VIMO_BKD_SEARCH_EXTERN

}  // namespace vimo::engine
