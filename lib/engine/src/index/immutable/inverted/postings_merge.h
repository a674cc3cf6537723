// The union and the intersection of one segment's postings iterators, as the per-field
// search builds them (match, prefix, fuzzy and the other term expansions, phrases).
//
// They give exactly what UnionIterator and IntersectionIterator give over the same children
// (the union keeps, for a document several terms hold, the score of the first term in child
// order; the intersection keeps the first child's score), but drive the postings directly
// instead of window by window:
// - the union keeps its children in a heap ordered by (current doc, child index), so a window
//   touches only the children that have documents in it, and ties go to the first child;
// - the bitmap union, for many terms (a short prefix expands to thousands) over a doc-id
//   span of at most kMaxSpan ids, reads every term's blocks once, straight from the posting
//   file (or a run of the segment's flat postings), into a bitmap and a score array over the
//   span (last term first, so that the first term holding a document writes its score last),
//   and windows then scan the bitmap;
// - the intersection leapfrogs: each child seeks to the largest current doc, starting with
//   the child with the fewest blocks, and seeking jumps over blocks without reading them.
// A continue point is never above the next document that can match, as the window protocol
// requires. Driven by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lib/engine/src/index/immutable/inverted/segment.h"

namespace vimo::engine {

class PostingsUnion final : public DocIdIterator {
 public:
  explicit PostingsUnion(std::vector<PostingsIterator> children);

  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override;
  std::uint64_t cost() const override {
    std::uint64_t total = 0;
    for (const auto& child : children_) total += child.cost();
    return total;
  }

 private:
  bool before(std::uint32_t a, std::uint32_t b) const;
  void sift_down(std::size_t at);
  void pop_top();

  std::vector<PostingsIterator> children_;
  std::vector<std::uint32_t> heap_;  // child indexes, heap-ordered by (doc, index)
};

class PostingsBitmapUnion final : public DocIdIterator {
 public:
  // From this many terms on the bitmap is cheaper than the heap.
  static constexpr std::size_t kMinTerms = 16;
  static constexpr std::uint64_t kMaxSpan = std::uint64_t{1} << 20;

  // REQUIRES: `terms` are entries of the segment's postings meta, `bytes` its posting file,
  // no document of the terms lies outside [low, high] (term_doc_bounds), high - low < kMaxSpan.
  PostingsBitmapUnion(std::shared_ptr<const InvertedSegment> segment, std::span<const char> bytes,
                      std::vector<TermPostings> terms, DocId low, DocId high);
  // The same over a run of the segment's flat postings (InvertedSegment::flat_postings),
  // term after term in child order. REQUIRES: low and high are the least and the largest doc
  // id of the run, high - low < kMaxSpan.
  PostingsBitmapUnion(std::shared_ptr<const InvertedSegment> segment,
                      std::span<const ScoredDoc> flat, DocId low, DocId high);
  // Whether the union fits a bitmap: high - low < kMaxSpan.
  static bool fits(DocId low, DocId high) { return std::uint64_t{high} - low < kMaxSpan; }

  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override;

 private:
  Result<void> fill();

  std::shared_ptr<const InvertedSegment> segment_;  // keeps bytes_ and terms_ alive
  std::span<const char> bytes_;
  std::vector<TermPostings> terms_;  // child order
  std::span<const ScoredDoc> flat_;               // or this, in child order
  bool filled_ = false;
  DocId low_ = 0;                    // doc id of bit 0
  std::uint64_t span_ = 0;           // bits
  std::uint64_t next_ = 0;           // first bit not yet passed
  std::vector<std::uint64_t> seen_;  // one bit per doc id of the span
  std::unique_ptr<float[]> scores_;  // read only where a bit is set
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
