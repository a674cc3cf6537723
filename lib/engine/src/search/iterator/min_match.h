// Iterators for bool queries: MinMatchIterator, the documents that at least `minimum` of its
// children yield (a union when the minimum is 1), and ConstantScoreIterator, a child's
// documents with one score for all (clauses that filter without scoring).
//
// MinMatchIterator asks every child for the same window, counts per doc id how many
// children yielded it and keeps those counted at least `minimum` times, with the score of
// the first child (in child order) that yielded them, as the union does. The continue point
// is the smallest one any child returned. The first child error is returned. Driven by one
// thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "lib/engine/src/search/iterator/combinator_support.h"
#include "lib/engine/src/search/iterator/doc_id_iterator.h"

namespace vimo::engine {

class MinMatchIterator final : public DocIdIterator {
 public:
  // REQUIRES: minimum >= 1.
  MinMatchIterator(std::vector<DocIdIteratorPtr> children, std::size_t minimum,
                   std::uint32_t batch_size = kDefaultIteratorBatchSize)
      : children_(std::move(children)), minimum_(minimum), batch_size_(batch_size) {}

  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override {
    out.clear();
    ContinuePoint result;
    merged_.clear();
    for (auto& child : children_) {
      buffer_.clear();
      buffer_.reserve(batch_size_);
      auto next = child->next_batch(low, high, buffer_);
      if (!next) return std::unexpected(std::move(next).error());
      merged_.insert(merged_.end(), buffer_.begin(), buffer_.end());
      result = detail::fold_continue(result, *next);
    }
    // Each child's run is ascending and children come in order, so a stable sort puts the
    // first child's entry first among equal ids.
    std::stable_sort(merged_.begin(), merged_.end(),
                     [](const ScoredDoc& a, const ScoredDoc& b) { return a.doc_id < b.doc_id; });
    for (std::size_t i = 0; i < merged_.size();) {
      std::size_t j = i + 1;
      while (j < merged_.size() && merged_[j].doc_id == merged_[i].doc_id) ++j;
      if (j - i >= minimum_) out.push_back(merged_[i]);
      i = j;
    }
    return result;
  }

 private:
  std::vector<DocIdIteratorPtr> children_;
  std::size_t minimum_;
  std::uint32_t batch_size_;
  std::vector<ScoredDoc> buffer_;
  std::vector<ScoredDoc> merged_;
};

class ConstantScoreIterator final : public DocIdIterator {
 public:
  ConstantScoreIterator(DocIdIteratorPtr child, float score)
      : child_(std::move(child)), score_(score) {}

  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override {
    auto next = child_->next_batch(low, high, out);
    for (ScoredDoc& hit : out) hit.score = score_;
    return next;
  }

 private:
  DocIdIteratorPtr child_;
  float score_;
};

}  // namespace vimo::engine
