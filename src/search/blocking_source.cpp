/*
 * Turns a synchronous search into an awaitable one: the query moves into a closure on the blocking
 * pool, and failures return as SourceResult errors instead of exceptions.
 */
#include "src/search/blocking_source.h"

#include <exception>

#include "src/runtime/offload.h"

namespace vimo::search {

// If no shared_ptr owns the source, `self` is null and the search still runs; the caller must then
// keep the source alive.
runtime::Task<SourceResult<QueryResponse>> BlockingSearchSource::search(SearchQuery query) const {
  // `self` keeps the source alive while the work may still run on the blocking pool.
  auto work = [this, self = weak_from_this().lock(),
               query = std::move(query)](std::stop_token stop) {
    try {
      return search_blocking(query, std::move(stop));
    } catch (const std::exception& e) {
      return SourceResult<QueryResponse>(std::unexpected(QuerySourceError::internal(e.what())));
    } catch (...) {
      return SourceResult<QueryResponse>(
          std::unexpected(QuerySourceError::internal("unknown exception")));
    }
  };
  std::optional<SourceResult<QueryResponse>> answer =
      co_await runtime::run_blocking(runtime_, std::move(work));
  // An empty optional means the wait ended without an answer, as on cancellation; an error from
  // the search itself arrives inside the optional.
  if (!answer) co_return std::unexpected(QuerySourceError::timeout());
  co_return std::move(*answer);
}

}  // namespace vimo::search
