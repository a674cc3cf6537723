// The union and the intersection of one segment's postings iterators, as the per-field
// search builds them (match, prefix, fuzzy and the other term expansions, phrases).
//
// They give exactly what UnionIterator and IntersectionIterator give over the same children
// (the union keeps, for a document several terms hold, the score of the first term in child
// order; the intersection keeps the first child's score), but drive the postings directly
// instead of window by window:
// - the union keeps its children in a heap ordered by (current doc, child index), so a window
//   touches only the children that have documents in it, and ties go to the first child;
//   with many children (a short prefix expands to thousands of terms) over a doc-id span of
//   at most kDenseSpan ids, it instead reads every child once, in child order, into a bitmap
//   and a score array over the span (the first child to set a document keeps its score), and
//   windows then scan the bitmap;
// - the intersection leapfrogs: each child seeks to the largest current doc, starting with
//   the child with the fewest blocks, and seeking jumps over blocks without reading them.
// A continue point is never above the next document that can match, as the window protocol
// requires. Driven by one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/engine/src/index/immutable/inverted/segment.h"

namespace vimo::engine {

class PostingsUnion final : public DocIdIterator {
 public:
  static constexpr std::size_t kDenseChildren = 16;
  static constexpr std::uint64_t kDenseSpan = std::uint64_t{1} << 20;

  explicit PostingsUnion(std::vector<PostingsIterator> children);

  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override;

  bool dense() const { return dense_; }

 private:
  bool before(std::uint32_t a, std::uint32_t b) const;
  void sift_down(std::size_t at);
  void pop_top();
  Result<void> fill_dense();
  Result<ContinuePoint> next_dense(DocId low, DocId high, std::vector<ScoredDoc>& out);

  std::vector<PostingsIterator> children_;
  std::vector<std::uint32_t> heap_;  // child indexes, heap-ordered by (doc, index)

  bool dense_ = false;
  bool filled_ = false;
  DocId dense_low_ = 0;              // doc id of bit 0
  std::uint64_t dense_span_ = 0;     // bits
  std::uint64_t dense_next_ = 0;     // first bit not yet passed
  std::vector<std::uint64_t> seen_;  // one bit per doc id of the span
  std::vector<float> scores_;
};

class PostingsIntersection final : public DocIdIterator {
 public:
  // REQUIRES: at least one child.
  explicit PostingsIntersection(std::vector<PostingsIterator> children);

  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override;

  // Positions every child on the next document they all hold, at or above `target`.
  // Returns false when there is none (the intersection is exhausted).
  Result<bool> align(DocId target);
  // After align() returned true: the child in the given order (0 = first term).
  const PostingsIterator& child(std::size_t i) const { return children_[i]; }
  std::size_t size() const { return children_.size(); }
  // Moves past the document align() found.
  Result<void> advance() { return children_[0].advance(); }

 private:
  std::vector<PostingsIterator> children_;
  std::vector<std::size_t> order_;  // children by ascending block count
};

}  // namespace vimo::engine
