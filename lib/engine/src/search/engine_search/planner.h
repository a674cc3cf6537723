// plan_query: turns a query into a tree of doc-id iterators over the field indexes of a
// store snapshot.
//
// match_all walks the documents of the snapshot (score 1.0); match_none and a leaf on a
// field that the schema does not know or does not index give none (nothing can match); a
// leaf on "*" (a query string's default field) goes to every indexed text field and unites
// the answers; every other leaf goes to its field's index. A bool query intersects its `must` and `filter` clauses (a
// clause that gives none makes the conjunction an empty iterator; scores come from the first
// must clause, filter clauses alone score 0.0); without such clauses it unites its `should`
// clauses that give an iterator. With `minimum_should_match` n > 0 a document must match at
// least n should clauses as well (n above the clauses that can match: nothing matches);
// n is not read when there are no should clauses. The union of the `must_not` clauses is
// removed last (from match_all when there is no positive part). `boost` is not read. A
// query_string clause nested in a bool is converted with its own defaults and planned.
// Explanation lines are appended to `explain` when it is on.
//
// REQUIRES: the caller holds the store's lock (shared is enough); `snapshots` were taken
// from the same store. The returned iterators own what they read.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/engine/src/error/error.h"
#include "lib/engine/src/search/engine_search/query_context.h"
#include "lib/engine/src/search/explain/explain.h"
#include "lib/engine/src/search/iterator/doc_id_iterator.h"
#include "lib/engine/src/search/query/query.h"
#include "lib/engine/src/store/disk/disk_store.h"

namespace vimo::engine {

Result<std::optional<DocIdIteratorPtr>> plan_query(const DiskStore& store,
                                                   const EngineContext& context,
                                                   const QueryContext& query_context,
                                                   ExplainContext& explain, const Query& query,
                                                   const StoreSnapshot& snapshots);

}  // namespace vimo::engine
