// TopKCollector: keeps the best `size` hits of a search with a bounded buffer.
//
// Hits are offered one by one, in the order the iterator delivers them. The buffer holds at
// most 2k + 1 hits: when it passes 2k it is sorted and cut to k, and the score of the k-th
// hit becomes the threshold below which (and at which) later hits are dropped unstored.
// A NaN score is never dropped and a NaN threshold drops nothing. Every offered hit is
// counted. Rank order: higher score first; for equal scores, and when either score is NaN,
// lower doc id first, so results and pages are stable. A hit that only ties the threshold
// is dropped safely: iterators deliver ascending doc ids, so it ranks after the kept ones.
// One collector serves one search on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/engine/src/search/iterator/doc_id_iterator.h"

namespace vimo::engine {

// One collected hit: doc id and score.
using Hit = ScoredDoc;

// True when `a` ranks before `b`.
bool rank_before(const Hit& a, const Hit& b);

// Sorts `hits` into rank order (not stable).
void sort_hits(std::vector<Hit>& hits);

// "[Hit { doc_id: 3, score: 1.5 }, ...]"
std::string hits_debug_form(const std::vector<Hit>& hits);

class TopKCollector {
 public:
  // The buffer's room is reserved lazily and capped, so a huge `size` costs nothing until
  // hits arrive.
  explicit TopKCollector(std::uint64_t size);

  void offer(const Hit& hit);
  // Offers every hit of a window, in order.
  void offer_all(std::span<const Hit> hits);
  // Sorts, cuts to k and returns the kept hits in rank order.
  std::vector<Hit> finish();

  std::uint64_t total() const { return total_; }
  std::optional<float> threshold() const { return threshold_; }
  std::size_t buffered() const { return buffer_.size(); }

 private:
  void cut();

  std::uint64_t k_;
  std::uint64_t limit_;  // 2k, saturated
  std::vector<Hit> buffer_;
  std::uint64_t total_ = 0;
  std::optional<float> threshold_;
};

}  // namespace vimo::engine
