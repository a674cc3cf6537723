// BlockingSearchSource: the base of a query source whose search is blocking work (an
// evaluation, a file walk, a local index). The subclass overrides `search_blocking`,
// which runs on the runtime's blocking pool; the awaiting search resumes on its own
// executor. Cancelling the awaiting task (the federated search's time limit) ends the
// wait at once and signals `stop`, which long searches should check; the answer of a
// search that runs on is dropped. An exception escaping `search_blocking` becomes an
// internal error. Subclasses keep the const, any-thread contract of SearchSource. A
// source held by a shared handle (as the registry holds it) stays alive until a search
// that runs on after a cancellation ends.
#pragma once

#include <memory>
#include <stop_token>

#include "src/runtime/runtime.h"
#include "src/search/query_source.h"

namespace vimo::search {

class BlockingSearchSource : public SearchSource,
                             public std::enable_shared_from_this<BlockingSearchSource> {
 public:
  // The runtime outlives the source.
  explicit BlockingSearchSource(runtime::Runtime& runtime) : runtime_(runtime) {}

  runtime::Task<SourceResult<QueryResponse>> search(SearchQuery query) const final;

 protected:
  virtual SourceResult<QueryResponse> search_blocking(const SearchQuery& query,
                                                      std::stop_token stop) const = 0;

 private:
  runtime::Runtime& runtime_;
};

}  // namespace vimo::search
