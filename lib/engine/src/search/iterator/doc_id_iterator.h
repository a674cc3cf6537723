// DocIdIterator: the interface every query part is executed through, and its window protocol.
//
// An iterator yields (doc id, score) entries in strictly ascending doc-id order, each id at
// most once, and is driven in half-open windows: next_batch(low, high, out) clears `out`,
// drops what lies below `low`, appends every entry with low <= id < high and returns the id
// of the first entry at or above `high` (the continue point; that entry stays pending), or
// nothing once the iterator has run out. A caller starts with [0, B) and goes on with
// [c, c + B) from each continue point c until nothing is returned.
//
// Unlike a plain stream, next_batch can fail: a leaf that reads the disk (a postings block
// that does not load or decode) returns its error, every combinator passes it up unchanged,
// and the search that drives the root fails with it. After an error the iterator is in an
// unspecified state and must not be driven further.
//
// Iterators own their children and are driven by one thread; they share only immutable
// index data.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "lib/engine/src/error/error.h"

namespace vimo::engine {

using DocId = std::uint32_t;

// One hit: 8 bytes, doc id first.
struct ScoredDoc {
  DocId doc_id = 0;
  float score = 0.0f;

  friend bool operator==(const ScoredDoc&, const ScoredDoc&) = default;
};
static_assert(sizeof(ScoredDoc) == 8);

// Present: the iterator may yield more, none below this id. Absent: exhausted.
using ContinuePoint = std::optional<DocId>;

// The batch size of the per-field searches and of the union over segments.
inline constexpr std::uint32_t kDefaultIteratorBatchSize = 512;

class DocIdIterator {
 public:
  virtual ~DocIdIterator() = default;
  [[nodiscard]] virtual Result<ContinuePoint> next_batch(DocId low, DocId high,
                                                         std::vector<ScoredDoc>& out) = 0;
  // An estimate of the work of draining the iterator, in posting bytes, read without
  // draining it: an intersection leads with its cheapest child. kUnknownCost when unknown.
  virtual std::uint64_t cost() const { return kUnknownCost; }
  static constexpr std::uint64_t kUnknownCost = std::numeric_limits<std::uint64_t>::max();

  // The intersection's question to a child that does not lead: keeps the entries of `docs`
  // (ascending, not empty) that the iterator yields, in order, each with the iterator's score
  // when `take_scores`, else with its own. Afterwards the iterator stands as next_batch(
  // docs.front().doc_id, docs.back().doc_id + 1) leaves it, and the result is a continue
  // point for that window: none only when nothing lies at or above its end, else an id at or
  // above the end and at or below the first entry there, if any (an iterator that does not
  // position itself there may answer the end itself). `scratch` is the caller's, for any use. The default asks
  // next_batch for that window; iterators that can tell whether they hold a document without
  // reading what lies between answer by probing the entries instead.
  virtual Result<ContinuePoint> filter_batch(std::vector<ScoredDoc>& docs, bool take_scores,
                                             std::vector<ScoredDoc>& scratch);
};

using DocIdIteratorPtr = std::unique_ptr<DocIdIterator>;

// The score floor of the search running on this thread: a hit scoring at or below it can no
// longer enter the search's results (its top-k collector has that threshold). NaN, which no
// comparison passes, when there is none. Iterators pass scores on unchanged (or replace them
// all), so a leaf may give a document whose score it knows to lie at or below the floor the
// floor's value or less instead of reading its score: the collector counts it and drops it.
// Set only by the search loop, between windows, through a ScoreFloorScope.
inline thread_local float t_search_score_floor = std::numeric_limits<float>::quiet_NaN();

inline float search_score_floor() { return t_search_score_floor; }

// Opens a search's floor (none at first) and closes it when the search ends, however it
// ends. A scope nested in another keeps the outer floor for after it.
class ScoreFloorScope {
 public:
  ScoreFloorScope() : outer_(t_search_score_floor) {
    t_search_score_floor = std::numeric_limits<float>::quiet_NaN();
  }
  ~ScoreFloorScope() { t_search_score_floor = outer_; }
  ScoreFloorScope(const ScoreFloorScope&) = delete;
  ScoreFloorScope& operator=(const ScoreFloorScope&) = delete;
  void raise(float floor) { t_search_score_floor = floor; }

 private:
  float outer_;
};

// While it lives no score needs reading (the floor is infinite): for iterators whose scores
// their caller replaces, such as an intersection's lead when another child's scores are kept.
class ScoresUnreadScope {
 public:
  ScoresUnreadScope() : outer_(t_search_score_floor) {
    t_search_score_floor = std::numeric_limits<float>::infinity();
  }
  ~ScoresUnreadScope() { t_search_score_floor = outer_; }
  ScoresUnreadScope(const ScoresUnreadScope&) = delete;
  ScoresUnreadScope& operator=(const ScoresUnreadScope&) = delete;

 private:
  float outer_;
};

// The upper end of the window that starts at `low`, computed so that it never wraps: doc ids
// stop at 4294967294, so a window ending at 4294967295 covers every id from `low` up.
inline DocId window_end(DocId low, std::uint32_t batch_size) {
  const std::uint64_t end = std::uint64_t{low} + batch_size;
  return end > std::numeric_limits<DocId>::max() ? std::numeric_limits<DocId>::max()
                                                 : static_cast<DocId>(end);
}

// Drives `iterator` window by window from 0 until it runs out and hands every window's
// entries to `sink` (which may be called with an empty batch). Ends on the first error.
// REQUIRES: batch_size > 0.
Result<void> drain_iterator(DocIdIterator& iterator, std::uint32_t batch_size,
                            const std::function<void(const std::vector<ScoredDoc>&)>& sink);

// Every entry of `iterator`, ascending (for tests and small result sets).
Result<std::vector<ScoredDoc>> collect_all(DocIdIterator& iterator,
                                           std::uint32_t batch_size = kDefaultIteratorBatchSize);

}  // namespace vimo::engine
