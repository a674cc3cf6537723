// UnionIterator: every document that any child yields.
//
// Each window asks every child for the same window and merges their entries by doc id. A
// document that several children yield comes out once, with the score of the first child
// (in child order) that yielded it; scores are never combined. The continue point is the
// smallest one any child returned. With one child the union is that child; with none it is
// empty. The first child error ends the window and is returned.
//
// `Child` is DocIdIteratorPtr for children of any kind, or a concrete iterator type held by
// value (postings iterators, lists), which saves an indirect call per child in the hot
// per-field searches. Driven by one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "lib/engine/src/search/iterator/combinator_support.h"
#include "lib/engine/src/search/iterator/doc_id_iterator.h"

namespace vimo::engine {

template <class Child = DocIdIteratorPtr>
class UnionIterator final : public DocIdIterator {
 public:
  explicit UnionIterator(std::vector<Child> children,
                         std::uint32_t batch_size = kDefaultIteratorBatchSize)
      : children_(std::move(children)), batch_size_(batch_size) {}

  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override {
    out.clear();
    if (children_.size() == 1)
      return detail::child_ref(children_.front()).next_batch(low, high, out);
    ContinuePoint result;
    runs_.clear();
    for (auto& child : children_) {
      buffer_.clear();
      buffer_.reserve(batch_size_);
      auto next = detail::child_ref(child).next_batch(low, high, buffer_);
      if (!next) return std::unexpected(std::move(next).error());
      if (!buffer_.empty()) {
        runs_.push_back(out.size());
        out.insert(out.end(), buffer_.begin(), buffer_.end());
      }
      result = detail::fold_continue(result, *next);
    }
    if (runs_.size() > 1) {
      // Each child's run is ascending; a stable sort keeps child order among equal ids, so
      // the first child's entry is the one that survives below.
      std::stable_sort(out.begin(), out.end(),
                       [](const ScoredDoc& a, const ScoredDoc& b) { return a.doc_id < b.doc_id; });
      out.erase(
          std::unique(out.begin(), out.end(),
                      [](const ScoredDoc& a, const ScoredDoc& b) { return a.doc_id == b.doc_id; }),
          out.end());
    }
    return result;
  }

  std::size_t child_count() const { return children_.size(); }

 private:
  std::vector<Child> children_;
  std::uint32_t batch_size_;
  std::vector<ScoredDoc> buffer_;
  std::vector<std::size_t> runs_;
};

// A union over children of any kind.
DocIdIteratorPtr make_union(std::vector<DocIdIteratorPtr> children,
                            std::uint32_t batch_size = kDefaultIteratorBatchSize);

}  // namespace vimo::engine
