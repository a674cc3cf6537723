// ExceptIterator: the documents of the included child that the excluded child does not
// yield, with the included child's scores.
//
// Both children see every window. The continue point is the smaller of the two (absent only
// when both children have run out), so the iterator keeps being driven while the excluded
// child still has documents even after the included one is exhausted. The first child
// error is returned. Driven by one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/engine/src/search/iterator/doc_id_iterator.h"

namespace vimo::engine {

class ExceptIterator final : public DocIdIterator {
 public:
  ExceptIterator(DocIdIteratorPtr included, DocIdIteratorPtr excluded,
                 std::uint32_t batch_size = kDefaultIteratorBatchSize);

  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override;

 private:
  DocIdIteratorPtr included_;
  DocIdIteratorPtr excluded_;
  std::vector<ScoredDoc> included_buffer_;
  std::vector<ScoredDoc> excluded_buffer_;
};

DocIdIteratorPtr make_except(DocIdIteratorPtr included, DocIdIteratorPtr excluded,
                             std::uint32_t batch_size = kDefaultIteratorBatchSize);

}  // namespace vimo::engine
