/*
 * Merges the postings of several terms into windows of scored documents with rising doc ids. Each
 * next_batch call empties out, fills it with matches from low up to but not including high, and
 * returns the document at or above high where it stopped, or nothing when no match is left. All
 * three classes keep their place between calls and only move forward, so windows must be asked for
 * in rising order. A document held by several children comes out once, with the score of the first
 * child that has it.
 */
#include "lib/engine/src/index/immutable/inverted/postings_merge.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>

#include "lib/common/try.h"

namespace vimo::engine {

// ---- union ----

PostingsUnion::PostingsUnion(std::vector<PostingsIterator> children)
    : children_(std::move(children)) {
  heap_.reserve(children_.size());
  for (std::uint32_t i = 0; i < children_.size(); ++i) {
    // An exhausted child has no current document to compare, so it must never be in the heap.
    if (!children_[i].exhausted()) heap_.push_back(i);
  }
  // The swapped arguments turn the standard max-heap into a min-heap. Its parent and child layout
  // is the one sift_down walks.
  std::make_heap(heap_.begin(), heap_.end(),
                 [this](std::uint32_t a, std::uint32_t b) { return before(b, a); });
}

bool PostingsUnion::before(std::uint32_t a, std::uint32_t b) const {
  const DocId da = children_[a].doc();
  const DocId db = children_[b].doc();
  return da < db || (da == db && a < b);
}

// Restores the heap after the entry at this position has moved to a later document. Smaller
// children shift up into the gap, and the moving entry is written once, where the gap ends.
void PostingsUnion::sift_down(std::size_t at) {
  const std::size_t n = heap_.size();
  const std::uint32_t moving = heap_[at];
  for (;;) {
    std::size_t child = 2 * at + 1;
    if (child >= n) break;
    if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], moving)) break;
    heap_[at] = heap_[child];
    at = child;
  }
  heap_[at] = moving;
}

void PostingsUnion::pop_top() {
  heap_.front() = heap_.back();
  heap_.pop_back();
  if (!heap_.empty()) sift_down(0);
}

Result<ContinuePoint> PostingsUnion::next_batch(DocId low, DocId high,
                                                std::vector<ScoredDoc>& out) {
  out.clear();
  // Starting afresh in each call loses no duplicates: a window ends only when the least document
  // is at or above high, so every copy of an emitted document has been passed. The flag is needed
  // because 0 is a valid doc id.
  bool emitted = false;
  DocId last = 0;
  while (!heap_.empty()) {
    PostingsIterator& top = children_[heap_.front()];
    const DocId doc = top.doc();
    if (doc >= high) return doc;
    if (doc < low) {
      // Only the top child seeks. Others lagging behind low catch up when they surface.
      VIMO_TRY(top.seek(low));
    } else {
      // The heap pops a document first from the child that comes first in child order;
      // the other children's copies of it are dropped.
      if (!emitted || doc != last) {
        out.push_back(ScoredDoc{doc, top.score()});
        last = doc;
        emitted = true;
      }
      VIMO_TRY(top.advance());
    }
    if (top.exhausted()) {
      pop_top();
    } else {
      sift_down(0);
    }
  }
  return std::nullopt;
}

// ---- bitmap union ----

PostingsBitmapUnion::PostingsBitmapUnion(std::shared_ptr<const InvertedSegment> segment,
                                         std::span<const char> bytes,
                                         std::vector<TermPostings> terms, DocId low,
                                         DocId high)
    : segment_(std::move(segment)),
      bytes_(bytes),
      terms_(std::move(terms)),
      low_(low),
      span_(std::uint64_t{high} - low + 1) {}

PostingsBitmapUnion::PostingsBitmapUnion(std::shared_ptr<const InvertedSegment> segment,
                                         std::span<const ScoredDoc> flat, DocId low, DocId high)
    : segment_(std::move(segment)), flat_(flat), low_(low), span_(std::uint64_t{high} - low + 1) {}

Result<void> PostingsBitmapUnion::fill() {
  // One bit per doc id, rounded up to whole words: a span of 64 takes one word, 65 takes two.
  seen_.assign((span_ + 63) / 64, 0);
  scores_.reset(new float[span_]);
  std::uint64_t* const seen = seen_.data();
  float* const scores = scores_.get();
  const DocId low = low_;
  const std::uint64_t span = span_;
  if (!flat_.empty()) {
    // The caller took the span from the entries.
    for (auto entry = flat_.rbegin(); entry != flat_.rend(); ++entry) {
      const std::uint64_t at = entry->doc_id - low;
      seen[at / 64] |= std::uint64_t{1} << (at % 64);
      scores[at] = entry->score;
    }
    return {};
  }
  bool outside = false;
  // Last term first: every document's score is written by each term holding it, the first
  // term's last.
  for (auto term = terms_.rbegin(); term != terms_.rend(); ++term) {
    VIMO_TRY(for_each_posting(bytes_, *term, [&](DocId doc, float score) {
      // A document below low wraps round to a huge value, so the single comparison with the span
      // catches both sides.
      const std::uint64_t at = std::uint64_t{doc} - low;
      // The meta bounds every document of a term (a block key beyond its last would have
      // failed to read); checked all the same, as the bytes come from a file.
      if (at >= span) {
        outside = true;
        return;
      }
      seen[at / 64] |= std::uint64_t{1} << (at % 64);
      scores[at] = score;
    }));
    if (outside) return std::unexpected(Error::data_corrupted("posting outside its term's blocks"));
  }
  terms_.clear();
  return {};
}

Result<ContinuePoint> PostingsBitmapUnion::next_batch(DocId low, DocId high,
                                                      std::vector<ScoredDoc>& out) {
  out.clear();
  if (!filled_) {
    VIMO_TRY(fill());
    // Set only after success: a failed fill keeps its terms, and the next call starts over with a
    // cleared bitmap.
    filled_ = true;
  }
  std::uint64_t at = next_;
  if (low > low_) at = std::max<std::uint64_t>(at, std::uint64_t{low} - low_);
  while (at < span_) {
    // Shifting drops the bits already passed. At position 70 this is word 1 shifted by 6; if
    // nothing remains, the scan goes on at 128.
    std::uint64_t word = seen_[at / 64] >> (at % 64);
    if (word == 0) {
      at = (at / 64 + 1) * 64;
      continue;
    }
    at += static_cast<std::uint64_t>(std::countr_zero(word));
    if (at >= span_) break;
    const DocId doc = static_cast<DocId>(low_ + at);
    if (doc >= high) {
      // The document stays unpassed, so the next window starts with it.
      next_ = at;
      return doc;
    }
    out.push_back(ScoredDoc{doc, scores_[at]});
    ++at;
  }
  next_ = span_;
  return std::nullopt;
}

// ---- intersection ----

PostingsIntersection::PostingsIntersection(std::vector<PostingsIterator> children)
    : children_(std::move(children)), order_(children_.size()) {
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  std::vector<std::size_t> cost(children_.size());
  for (std::size_t i = 0; i < children_.size(); ++i) cost[i] = children_[i].block_count();
  // Only the order of seeking is sorted; children_ keeps the given order, since scores come from
  // its first entry.
  std::stable_sort(order_.begin(), order_.end(),
                   [&](std::size_t a, std::size_t b) { return cost[a] < cost[b]; });
}

// The target only rises. With a lead on 4, 9 and another child on 7, 9, target 0 gives 4, the
// other raises it to 7, the lead moves to 9, and both agree.
Result<bool> PostingsIntersection::align(DocId target) {
  for (;;) {
    // The candidate: the lead child's next document at or above the target.
    PostingsIterator& lead = children_[order_[0]];
    VIMO_TRY(lead.seek(target));
    if (lead.exhausted()) return false;
    target = lead.doc();
    bool agreed = true;
    for (std::size_t k = 1; k < order_.size(); ++k) {
      PostingsIterator& other = children_[order_[k]];
      VIMO_TRY(other.seek(target));
      if (other.exhausted()) return false;
      if (other.doc() != target) {
        target = other.doc();
        agreed = false;
        break;
      }
    }
    if (agreed) return true;
  }
}

Result<ContinuePoint> PostingsIntersection::next_batch(DocId low, DocId high,
                                                       std::vector<ScoredDoc>& out) {
  out.clear();
  DocId target = low;
  for (;;) {
    const bool found = VIMO_TRY(align(target));
    if (!found) return std::nullopt;
    const PostingsIterator& first = children_[0];
    const DocId doc = first.doc();
    if (doc >= high) return doc;
    out.push_back(ScoredDoc{doc, first.score()});
    // Moving the first child is enough: the next match cannot lie below its new document, and
    // align brings up the rest.
    VIMO_TRY(children_[0].advance());
    if (children_[0].exhausted()) return std::nullopt;
    target = children_[0].doc();
  }
}

}  // namespace vimo::engine
