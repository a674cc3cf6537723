// IntersectionIterator: the documents that every child yields, with the first child's
// scores.
//
// The children are asked cheapest first (by cost(); ties and unknown costs in child order).
// Each window asks the cheapest child for the whole window, then every other child which of
// the documents still standing it holds (filter_batch: postings answer by probing their blocks'
// document sets, without reading the documents between; a child drops what lies below the
// span and keeps what lies above it pending), and stops asking once nothing stands:
// the children that were not asked drop what the window held when they are asked next. The
// continue point is the largest one any asked child returned, since the intersection holds
// nothing below it (each child holds nothing between its window's end and its continue
// point); a child that has run out ends the intersection. So a rare child moves the common
// ones from one of its documents to the next without their decoding what lies between. With
// one child the intersection is that child; with none it is empty. The first child error is
// returned.
//
// `Child` as for UnionIterator. Driven by one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "lib/engine/src/search/iterator/combinator_support.h"
#include "lib/engine/src/search/iterator/doc_id_iterator.h"

namespace vimo::engine {

template <class Child = DocIdIteratorPtr>
class IntersectionIterator final : public DocIdIterator {
 public:
  explicit IntersectionIterator(std::vector<Child> children,
                                std::uint32_t batch_size = kDefaultIteratorBatchSize)
      : children_(std::move(children)) {
    // buffer_ is scratch for the children's filter_batch: the default one reserves it on
    // first use, postings iterators never touch it.
    (void)batch_size;
    order_.resize(children_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      return detail::child_ref(children_[a]).cost() < detail::child_ref(children_[b]).cost();
    });
  }

  std::uint64_t cost() const override {
    std::uint64_t least = kUnknownCost;
    for (const auto& child : children_) least = std::min(least, detail::child_ref(child).cost());
    return least;
  }

  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override {
    out.clear();
    if (children_.empty()) return std::nullopt;
    if (children_.size() == 1)
      return detail::child_ref(children_.front()).next_batch(low, high, out);
    auto first = lead(low, high, out);
    if (!first) return std::unexpected(std::move(first).error());
    ContinuePoint result = *first;
    for (std::size_t i = 1; i < children_.size() && !out.empty(); ++i) {
      const bool scores = order_[i] == 0;  // the first child's scores are the ones kept
      auto next = detail::child_ref(children_[order_[i]]).filter_batch(out, scores, buffer_);
      if (!next) return std::unexpected(std::move(next).error());
      // Nothing of this child at or above its span's end: nothing of the intersection beyond
      // this window. Else nothing of it below the child's continue point.
      if (!*next) result = std::nullopt;
      else if (result && **next > *result) result = *next;
    }
    return result;
  }

 private:
  // The cheapest child's window. When it is not the first child, every entry it yields that
  // survives takes the first child's score, so its own scores are not read.
  Result<ContinuePoint> lead(DocId low, DocId high, std::vector<ScoredDoc>& out) {
    DocIdIterator& child = detail::child_ref(children_[order_.front()]);
    if (order_.front() == 0) return child.next_batch(low, high, out);
    ScoresUnreadScope unread;
    return child.next_batch(low, high, out);
  }

  std::vector<Child> children_;
  std::vector<std::size_t> order_;  // child indexes, cheapest first
  std::vector<ScoredDoc> buffer_;
};

// An intersection over children of any kind.
DocIdIteratorPtr make_intersection(std::vector<DocIdIteratorPtr> children,
                                   std::uint32_t batch_size = kDefaultIteratorBatchSize);

}  // namespace vimo::engine
