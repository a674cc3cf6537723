// IntersectionIterator: the documents that every child yields, with the first child's
// scores.
//
// Every child is asked for every window, also once the result of the window is already
// empty, so that all children advance together; a document survives only when every child
// yields it in the same window, which makes the result exactly the intersection. The
// continue point is the smallest one any child returned. With one child the intersection
// is that child; with none it is empty. The first child error is returned.
//
// `Child` as for UnionIterator. Driven by one thread.
#pragma once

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
    buffer_.reserve(batch_size);
  }

  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override {
    out.clear();
    if (children_.empty()) return std::nullopt;
    if (children_.size() == 1)
      return detail::child_ref(children_.front()).next_batch(low, high, out);
    ContinuePoint result;
    bool first = true;
    for (auto& child : children_) {
      buffer_.clear();
      auto next = detail::child_ref(child).next_batch(low, high, buffer_);
      if (!next) return std::unexpected(std::move(next).error());
      result = detail::fold_continue(result, *next);
      if (first) {
        out.assign(buffer_.begin(), buffer_.end());
        first = false;
        continue;
      }
      // Both lists are ascending: keep the accumulated entries the child also yielded.
      std::size_t kept = 0;
      auto it = buffer_.begin();
      for (const ScoredDoc& entry : out) {
        while (it != buffer_.end() && it->doc_id < entry.doc_id) ++it;
        if (it != buffer_.end() && it->doc_id == entry.doc_id) out[kept++] = entry;
      }
      out.resize(kept);
    }
    return result;
  }

 private:
  std::vector<Child> children_;
  std::vector<ScoredDoc> buffer_;
};

// An intersection over children of any kind.
DocIdIteratorPtr make_intersection(std::vector<DocIdIteratorPtr> children,
                                   std::uint32_t batch_size = kDefaultIteratorBatchSize);

}  // namespace vimo::engine
