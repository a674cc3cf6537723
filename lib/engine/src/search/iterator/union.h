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
      merge_runs(out);
      out.erase(
          std::unique(out.begin(), out.end(),
                      [](const ScoredDoc& a, const ScoredDoc& b) { return a.doc_id == b.doc_id; }),
          out.end());
    }
    return result;
  }

  // Each child in order is asked about the documents no earlier child holds, so a document
  // keeps the first holder's score, as next_batch gives it. Once every document is placed the
  // children left are not asked, and the continue point is the span's end.
  Result<ContinuePoint> filter_batch(std::vector<ScoredDoc>& docs, bool take_scores,
                                     std::vector<ScoredDoc>& scratch) override {
    if (children_.size() == 1)
      return detail::child_ref(children_.front()).filter_batch(docs, take_scores, scratch);
    const DocId end = docs.back().doc_id + 1;
    pending_.assign(docs.begin(), docs.end());
    docs.clear();
    runs_.clear();
    ContinuePoint result;
    for (auto& child : children_) {
      if (pending_.empty()) {
        result = end;  // a child not asked may hold anything from the end on
        break;
      }
      probe_.assign(pending_.begin(), pending_.end());
      auto next = detail::child_ref(child).filter_batch(probe_, take_scores, scratch);
      if (!next) return std::unexpected(std::move(next).error());
      // The child answered for a span ending at its last document; nothing of it between
      // that end and its continue point, so nothing below the larger of it and the end.
      if (*next && **next < end) *next = end;
      result = detail::fold_continue(result, *next);
      if (probe_.empty()) continue;
      runs_.push_back(docs.size());
      docs.insert(docs.end(), probe_.begin(), probe_.end());
      // Both ascend and probe_ is a subset: drop the placed documents from pending_.
      std::size_t left = 0;
      auto it = probe_.begin();
      for (const ScoredDoc& entry : pending_) {
        if (it != probe_.end() && it->doc_id == entry.doc_id) {
          ++it;
        } else {
          pending_[left++] = entry;
        }
      }
      pending_.resize(left);
    }
    if (runs_.size() > 1) merge_runs(docs);  // the runs are disjoint
    return result;
  }

  std::size_t child_count() const { return children_.size(); }

  std::uint64_t cost() const override {
    std::uint64_t total = 0;
    for (const auto& child : children_) {
      const std::uint64_t c = detail::child_ref(child).cost();
      if (c > kUnknownCost - total) return kUnknownCost;
      total += c;
    }
    return total;
  }

 private:
  // Merges the ascending runs of `out` (starting at runs_) pairwise, neighbour with
  // neighbour, into scratch space that is kept between windows. std::merge takes the
  // earlier run's entry first among equal ids, so child order among them is kept and the
  // first child's entry is the one the caller's unique keeps.
  void merge_runs(std::vector<ScoredDoc>& out) {
    const auto by_id = [](const ScoredDoc& a, const ScoredDoc& b) { return a.doc_id < b.doc_id; };
    bounds_.assign(runs_.begin(), runs_.end());
    bounds_.push_back(out.size());
    while (bounds_.size() > 2) {
      merged_.resize(out.size());
      next_bounds_.clear();
      next_bounds_.push_back(0);
      for (std::size_t r = 0; r + 1 < bounds_.size(); r += 2) {
        const auto begin = out.begin() + static_cast<std::ptrdiff_t>(bounds_[r]);
        const auto middle = out.begin() + static_cast<std::ptrdiff_t>(bounds_[r + 1]);
        const auto into = merged_.begin() + static_cast<std::ptrdiff_t>(bounds_[r]);
        if (r + 2 < bounds_.size()) {
          const auto end = out.begin() + static_cast<std::ptrdiff_t>(bounds_[r + 2]);
          std::merge(begin, middle, middle, end, into, by_id);
          next_bounds_.push_back(bounds_[r + 2]);
        } else {
          std::copy(begin, middle, into);
          next_bounds_.push_back(bounds_[r + 1]);
        }
      }
      out.swap(merged_);
      bounds_.swap(next_bounds_);
    }
  }

  std::vector<Child> children_;
  std::uint32_t batch_size_;
  std::vector<ScoredDoc> buffer_;
  std::vector<std::size_t> runs_;
  std::vector<std::size_t> bounds_, next_bounds_;
  std::vector<ScoredDoc> merged_;
  std::vector<ScoredDoc> pending_, probe_;  // filter_batch's documents not yet placed
};

// A union over children of any kind.
DocIdIteratorPtr make_union(std::vector<DocIdIteratorPtr> children,
                            std::uint32_t batch_size = kDefaultIteratorBatchSize);

}  // namespace vimo::engine
