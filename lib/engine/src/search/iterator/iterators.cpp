/*
 * Runs iterators to their end and supplies the out-of-line parts of the iterator module: the
 * default answer to an intersection's probe, the single-entry and exclusion iterators, and
 * factories that hide concrete types behind DocIdIteratorPtr. collect_all gathers what
 * drain_iterator feeds it, and drain_iterator turns each continue point into the start of the next
 * window. Both filter_batch and the exclusion match two lists in one forward walk, so they depend
 * on their inputs being in doc-id order.
 */
#include <string>

#include "lib/engine/src/search/iterator/except.h"
#include "lib/engine/src/search/iterator/intersection.h"
#include "lib/engine/src/search/iterator/union.h"
#include "lib/engine/src/search/iterator/wrapper.h"

namespace vimo::engine {

Result<void> drain_iterator(DocIdIterator& iterator, std::uint32_t batch_size,
                            const std::function<void(const std::vector<ScoredDoc>&)>& sink) {
  std::vector<ScoredDoc> batch;
  batch.reserve(batch_size);
  DocId low = 0;
  for (;;) {
    // With a batch size of 512 and a continue point of 900 the next window is [900, 1412), so the
    // gap before 900 costs no extra calls. A batch size of 0 would make low equal high and end the
    // drive after one call.
    const DocId high = window_end(low, batch_size);
    auto next = iterator.next_batch(low, high, batch);
    if (!next) return std::unexpected(std::move(next).error());
    sink(batch);
    // At the very top of the id range the window is empty; no valid id lies there.
    if (!*next || low == high) return {};
    // A continue point below high would start the next window inside or before this one, and the
    // loop might then make no progress. A value equal to high is legal.
    if (**next < high) {
      return std::unexpected(Error::data_corrupted("iterator continue point " +
                                                   std::to_string(**next) + " inside its window"));
    }
    low = **next;
  }
}

Result<std::vector<ScoredDoc>> collect_all(DocIdIterator& iterator, std::uint32_t batch_size) {
  std::vector<ScoredDoc> all;
  auto drained = drain_iterator(iterator, batch_size, [&](const std::vector<ScoredDoc>& batch) {
    // The entries are copied out because drain_iterator reuses one vector for every window.
    all.insert(all.end(), batch.begin(), batch.end());
  });
  if (!drained) return std::unexpected(std::move(drained).error());
  return all;
}

Result<ContinuePoint> DocIdIterator::filter_batch(std::vector<ScoredDoc>& docs, bool take_scores,
                                                  std::vector<ScoredDoc>& scratch) {
  scratch.clear();
  if (scratch.capacity() < kDefaultIteratorBatchSize) scratch.reserve(kDefaultIteratorBatchSize);
  // The + 1 brings the last entry into the half-open window and cannot wrap, since ids stop at
  // 4294967294. An empty docs would make front() and back() undefined.
  auto next = next_batch(docs.front().doc_id, docs.back().doc_id + 1, scratch);
  if (!next) return next;
  // Both lists are ascending: keep the entries the iterator also yielded.
  std::size_t kept = 0;
  auto it = scratch.begin();
  for (const ScoredDoc& entry : docs) {
    while (it != scratch.end() && it->doc_id < entry.doc_id) ++it;
    // kept never passes the entry being read, so compacting in place overwrites only entries
    // already examined. With docs {2, 5, 9} and scratch {5, 7, 9}, 5 and 9 move to slots 0 and 1
    // and the resize cuts the rest.
    if (it != scratch.end() && it->doc_id == entry.doc_id) docs[kept++] = take_scores ? *it : entry;
  }
  docs.resize(kept);
  return next;
}

namespace detail {
Error out_of_order_source(DocId previous, DocId next) {
  return Error::data_corrupted("doc-id source yielded " + std::to_string(next) + " after " +
                               std::to_string(previous) + ", ids must ascend");
}
}  // namespace detail

DocIdIteratorPtr make_scored_list_iterator(std::vector<ScoredDoc> entries) {
  return std::make_unique<ScoredListIterator>(ScoredListSource(std::move(entries)));
}

DocIdIteratorPtr make_doc_id_list_iterator(std::vector<DocId> ids, float score) {
  return std::make_unique<DocIdListIterator>(DocIdListSource(std::move(ids), score));
}

DocIdIteratorPtr make_function_iterator(FunctionSource::Pull pull) {
  return std::make_unique<WrapperIterator<FunctionSource>>(FunctionSource(std::move(pull)));
}

Result<ContinuePoint> SingleDocIterator::next_batch(DocId low, DocId high,
                                                    std::vector<ScoredDoc>& out) {
  out.clear();
  if (!entry_) return std::nullopt;
  // With 700 held, [0, 512) returns 700 and keeps it for a later window. Any window ending above
  // 700 spends the entry, even one starting above it, which drops it unyielded.
  if (entry_->doc_id >= high) return entry_->doc_id;
  if (entry_->doc_id >= low) out.push_back(*entry_);
  entry_.reset();
  return std::nullopt;
}

DocIdIteratorPtr make_union(std::vector<DocIdIteratorPtr> children, std::uint32_t batch_size) {
  return std::make_unique<UnionIterator<>>(std::move(children), batch_size);
}

DocIdIteratorPtr make_intersection(std::vector<DocIdIteratorPtr> children,
                                   std::uint32_t batch_size) {
  return std::make_unique<IntersectionIterator<>>(std::move(children), batch_size);
}

ExceptIterator::ExceptIterator(DocIdIteratorPtr included, DocIdIteratorPtr excluded,
                               std::uint32_t batch_size)
    : included_(std::move(included)), excluded_(std::move(excluded)) {
  included_buffer_.reserve(batch_size);
  excluded_buffer_.reserve(batch_size);
}

Result<ContinuePoint> ExceptIterator::next_batch(DocId low, DocId high,
                                                 std::vector<ScoredDoc>& out) {
  out.clear();
  auto in_next = included_->next_batch(low, high, included_buffer_);
  if (!in_next) return std::unexpected(std::move(in_next).error());
  // The excluded child sees the window even when the included one yielded nothing, which keeps the
  // two in step.
  auto ex_next = excluded_->next_batch(low, high, excluded_buffer_);
  if (!ex_next) return std::unexpected(std::move(ex_next).error());
  // Both buffers ascend, so one merge walk finds the excluded ids.
  auto ex = excluded_buffer_.begin();
  for (const ScoredDoc& entry : included_buffer_) {
    while (ex != excluded_buffer_.end() && ex->doc_id < entry.doc_id) ++ex;
    if (ex != excluded_buffer_.end() && ex->doc_id == entry.doc_id) continue;
    out.push_back(entry);
  }
  return detail::fold_continue(*in_next, *ex_next);
}

DocIdIteratorPtr make_except(DocIdIteratorPtr included, DocIdIteratorPtr excluded,
                             std::uint32_t batch_size) {
  return std::make_unique<ExceptIterator>(std::move(included), std::move(excluded), batch_size);
}

}  // namespace vimo::engine
