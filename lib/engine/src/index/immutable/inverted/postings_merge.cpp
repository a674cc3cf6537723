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
  if (children_.size() >= kDenseChildren) {
    DocId low = std::numeric_limits<DocId>::max();
    DocId high = 0;
    for (const PostingsIterator& child : children_) {
      if (child.exhausted()) continue;
      low = std::min(low, child.doc());
      high = std::max(high, child.last_possible_doc());
    }
    if (low <= high && std::uint64_t{high} - low < kDenseSpan) {
      dense_ = true;
      dense_low_ = low;
      dense_span_ = std::uint64_t{high} - low + 1;
      return;
    }
  }
  heap_.reserve(children_.size());
  for (std::uint32_t i = 0; i < children_.size(); ++i) {
    if (!children_[i].exhausted()) heap_.push_back(i);
  }
  std::make_heap(heap_.begin(), heap_.end(),
                 [this](std::uint32_t a, std::uint32_t b) { return before(b, a); });
}

bool PostingsUnion::before(std::uint32_t a, std::uint32_t b) const {
  const DocId da = children_[a].doc();
  const DocId db = children_[b].doc();
  return da < db || (da == db && a < b);
}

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

Result<void> PostingsUnion::fill_dense() {
  seen_.assign((dense_span_ + 63) / 64, 0);
  scores_.resize(dense_span_);
  for (PostingsIterator& child : children_) {
    while (!child.exhausted()) {
      const std::uint64_t at = child.doc() - dense_low_;
      // The meta bounds every document of a child: a block key beyond its last would have
      // failed to read. Checked all the same, as the bytes come from a file.
      if (at >= dense_span_) {
        return std::unexpected(Error::data_corrupted("posting outside its term's blocks"));
      }
      std::uint64_t& word = seen_[at / 64];
      const std::uint64_t bit = std::uint64_t{1} << (at % 64);
      if (!(word & bit)) {
        word |= bit;
        scores_[at] = child.score();
      }
      VIMO_TRY(child.advance());
    }
  }
  children_.clear();
  return {};
}

Result<ContinuePoint> PostingsUnion::next_dense(DocId low, DocId high,
                                                std::vector<ScoredDoc>& out) {
  if (!filled_) {
    VIMO_TRY(fill_dense());
    filled_ = true;
  }
  std::uint64_t at = dense_next_;
  if (low > dense_low_) at = std::max<std::uint64_t>(at, std::uint64_t{low} - dense_low_);
  while (at < dense_span_) {
    std::uint64_t word = seen_[at / 64] >> (at % 64);
    if (word == 0) {
      at = (at / 64 + 1) * 64;
      continue;
    }
    at += static_cast<std::uint64_t>(std::countr_zero(word));
    if (at >= dense_span_) break;
    const DocId doc = static_cast<DocId>(dense_low_ + at);
    if (doc >= high) {
      dense_next_ = at;
      return doc;
    }
    out.push_back(ScoredDoc{doc, scores_[at]});
    ++at;
  }
  dense_next_ = dense_span_;
  return std::nullopt;
}

Result<ContinuePoint> PostingsUnion::next_batch(DocId low, DocId high,
                                                std::vector<ScoredDoc>& out) {
  out.clear();
  if (dense_) return next_dense(low, high, out);
  bool emitted = false;
  DocId last = 0;
  while (!heap_.empty()) {
    PostingsIterator& top = children_[heap_.front()];
    const DocId doc = top.doc();
    if (doc >= high) return doc;
    if (doc < low) {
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

// ---- intersection ----

PostingsIntersection::PostingsIntersection(std::vector<PostingsIterator> children)
    : children_(std::move(children)), order_(children_.size()) {
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  std::vector<std::size_t> cost(children_.size());
  for (std::size_t i = 0; i < children_.size(); ++i) cost[i] = children_[i].block_count();
  std::stable_sort(order_.begin(), order_.end(),
                   [&](std::size_t a, std::size_t b) { return cost[a] < cost[b]; });
}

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
    VIMO_TRY(children_[0].advance());
    if (children_[0].exhausted()) return std::nullopt;
    target = children_[0].doc();
  }
}

}  // namespace vimo::engine
