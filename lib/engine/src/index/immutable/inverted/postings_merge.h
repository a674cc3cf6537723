// The union and the intersection of one segment's postings iterators, as the per-field
// search builds them (match, prefix, fuzzy and the other term expansions, phrases).
//
// They give exactly what UnionIterator and IntersectionIterator give over the same children
// (the union keeps, for a document several terms hold, the score of the first term in child
// order; the intersection keeps the first child's score), but drive the postings directly
// instead of window by window:
// - the union keeps its children in a heap ordered by (current doc, child index), so a window
//   touches only the children that have documents in it, and ties go to the first child;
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
  explicit PostingsUnion(std::vector<PostingsIterator> children);

  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override;

 private:
  bool before(std::uint32_t a, std::uint32_t b) const;
  void sift_down(std::size_t at);
  void pop_top();

  std::vector<PostingsIterator> children_;
  std::vector<std::uint32_t> heap_;  // child indexes, heap-ordered by (doc, index)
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
