// The leaf iterators: WrapperIterator, which turns any ordered source of scored entries into
// a DocIdIterator, and SingleDocIterator, which holds at most one entry.
//
// A source is pulled one entry at a time (`Result<std::optional<ScoredDoc>> next()`); it
// must yield strictly ascending doc ids. The wrapper keeps one entry of look-ahead, which is
// what lets a window stop in front of the first entry at or above its end without losing
// it. A source that yields an id not above the one before is reported as DataCorrupted
// instead of breaking the order every combinator relies on. Entries below a window's `low`
// are consumed and dropped for good.
//
// Ready-made sources: a list of scored entries (phrase hits), a list of doc ids with one
// score for all (numeric results: 0.0; bitsets and live documents: 1.0), and a function.
// Iterators are driven by one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "lib/engine/src/search/iterator/doc_id_iterator.h"

namespace vimo::engine {

template <class S>
concept ScoredDocSource = requires(S s) {
  { s.next() } -> std::same_as<Result<std::optional<ScoredDoc>>>;
};

namespace detail {
Error out_of_order_source(DocId previous, DocId next);
}  // namespace detail

template <ScoredDocSource Source>
class WrapperIterator final : public DocIdIterator {
 public:
  explicit WrapperIterator(Source source) : source_(std::move(source)) {}

  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override {
    out.clear();
    if (done_) return std::nullopt;
    if (!slot_) {
      auto pulled = pull();
      if (!pulled) return std::unexpected(std::move(pulled).error());
      if (!slot_) return std::nullopt;
    }
    for (;;) {
      const ScoredDoc entry = *slot_;
      if (entry.doc_id >= high) return entry.doc_id;
      if (entry.doc_id >= low) out.push_back(entry);
      slot_.reset();
      auto pulled = pull();
      if (!pulled) return std::unexpected(std::move(pulled).error());
      if (!slot_) return std::nullopt;
    }
  }

  Source& source() { return source_; }

 private:
  // Fills the slot with the next entry, or marks the source ended.
  Result<void> pull() {
    auto next = source_.next();
    if (!next) return std::unexpected(std::move(next).error());
    if (!*next) {
      done_ = true;
      return {};
    }
    if (last_ && (*next)->doc_id <= *last_) {
      done_ = true;
      return std::unexpected(detail::out_of_order_source(*last_, (*next)->doc_id));
    }
    last_ = (*next)->doc_id;
    slot_ = **next;
    return {};
  }

  Source source_;
  std::optional<ScoredDoc> slot_;
  std::optional<DocId> last_;
  bool done_ = false;
};

// A list of scored entries, ascending by doc id.
class ScoredListSource {
 public:
  explicit ScoredListSource(std::vector<ScoredDoc> entries) : entries_(std::move(entries)) {}
  Result<std::optional<ScoredDoc>> next() {
    if (next_ == entries_.size()) return std::nullopt;
    return entries_[next_++];
  }

 private:
  std::vector<ScoredDoc> entries_;
  std::size_t next_ = 0;
};

// A list of doc ids, ascending, every one with the same score.
class DocIdListSource {
 public:
  DocIdListSource(std::vector<DocId> ids, float score) : ids_(std::move(ids)), score_(score) {}
  Result<std::optional<ScoredDoc>> next() {
    if (next_ == ids_.size()) return std::nullopt;
    return ScoredDoc{ids_[next_++], score_};
  }

 private:
  std::vector<DocId> ids_;
  float score_;
  std::size_t next_ = 0;
};

// Any function that yields the next entry or nothing at the end.
class FunctionSource {
 public:
  using Pull = std::function<Result<std::optional<ScoredDoc>>()>;
  explicit FunctionSource(Pull pull) : pull_(std::move(pull)) {}
  Result<std::optional<ScoredDoc>> next() { return pull_(); }

 private:
  Pull pull_;
};

using ScoredListIterator = WrapperIterator<ScoredListSource>;
using DocIdListIterator = WrapperIterator<DocIdListSource>;

// REQUIRES for both lists: ascending doc ids (a violation surfaces as DataCorrupted).
DocIdIteratorPtr make_scored_list_iterator(std::vector<ScoredDoc> entries);
DocIdIteratorPtr make_doc_id_list_iterator(std::vector<DocId> ids, float score = 0.0f);
DocIdIteratorPtr make_function_iterator(FunctionSource::Pull pull);

// At most one stored entry; empty, it is the iterator that matches nothing.
class SingleDocIterator final : public DocIdIterator {
 public:
  SingleDocIterator() = default;
  SingleDocIterator(DocId doc_id, float score) : entry_(ScoredDoc{doc_id, score}) {}

  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override;

 private:
  std::optional<ScoredDoc> entry_;
};

}  // namespace vimo::engine
