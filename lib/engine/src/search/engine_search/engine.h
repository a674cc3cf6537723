// Engine: an opened index (schema, analyzers, disk store, document writer and the store
// snapshot searches run on), its builder, and engine_search, the search entry.
//
// The order of use: build (opens one index per indexed field and recovers what a crash left
// in the write-ahead log), create documents, flush (flushes every field index and takes a
// new snapshot), search. Documents become visible to searches, match_all included, at the
// flush; a created document is durable as soon as create returns.
//
// engine_search reads a request ({"query": ..., "from", "size", "explain",
// "track_total_hits"}), converts a top-level query_string query, plans the query under the
// store's shared lock, drains the iterator in windows of 1024 ids into a top-k collector and
// fetches the page's documents in rank order: the hits ranked `from` to `from` + `size`
// (ties ranked by doc id, so pages are stable). With
// "explain": true every step appends a line to the result's explanation.
//
// Every search runs under the engine's SearchBudget (search/query/search_budget.h): one that
// runs out of time stops with SearchError BudgetExceeded, so a costly pattern cannot hold
// the engine's thread for long while other searches wait.
//
// Threads: the engine may be shared; create and flush take the store's exclusive lock, a
// search its shared lock from planning to the end of the fetch, and the snapshot a search
// uses is replaced only under the exclusive lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/src/document/index_document.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/search/explain/explain.h"
#include "lib/engine/src/search/query/search_budget.h"
#include "lib/engine/src/store/disk/disk_store.h"
#include "lib/engine/src/writer/document_writer.h"

namespace vimo::engine {

struct SearchResult {
  std::string tracing_id;
  std::optional<ExplainNode> explains;  // present exactly when explanations were asked for
  std::uint64_t total_hits = 0;
  std::optional<std::vector<IndexDocument>> hits;  // present exactly when a hit was kept
};

class Engine {
 public:
  Engine(std::shared_ptr<const EngineContext> context, std::shared_ptr<DiskStore> store,
         SearchBudget budget = {});

  // writer_create.
  Result<std::uint32_t> create(const IndexDocument& document) { return writer_.create(document); }
  // Creates documents as one batch: one write and one sync per file for all of them
  // (DocumentWriter::create_batch); per document its id or its error.
  std::vector<Result<std::uint32_t>> create_batch(std::span<const IndexDocument> documents) {
    return writer_.create_batch(documents);
  }
  // Flushes every field index, then takes the snapshot later searches see. When the flush
  // fails the previous snapshot stays in use.
  Result<void> flush();
  // Takes a new snapshot without flushing.
  void refresh_snapshot();

  const EngineContext& context() const { return *context_; }
  DiskStore& store() const { return *store_; }
  DocumentWriter& writer() { return writer_; }
  const SearchBudget& search_budget() const { return budget_; }
  // REQUIRES: the caller holds the store's lock.
  const StoreSnapshot& snapshot_locked() const { return *snapshot_; }

 private:
  std::shared_ptr<const EngineContext> context_;
  std::shared_ptr<DiskStore> store_;
  DocumentWriter writer_;
  std::unique_ptr<StoreSnapshot> snapshot_;
  SearchBudget budget_;
};

class EngineBuilder {
 public:
  // REQUIRES: `schema` valid; it is frozen here when it is not yet.
  EngineBuilder& set_schema(Schema schema);
  EngineBuilder& set_document_store(std::shared_ptr<DiskStore> store);
  // The analyzer registry (built-ins plus whatever the caller registered).
  EngineBuilder& set_analyzers(AnalyzerRegistry analyzers);
  // How long each search may run (SearchBudget's default when not set).
  EngineBuilder& set_search_budget(SearchBudget budget);

  // Stops the program without a schema or a store (programming errors); returns the error
  // of opening the field indexes.
  Result<std::unique_ptr<Engine>> build();

 private:
  std::optional<Schema> schema_;
  std::shared_ptr<DiskStore> store_;
  AnalyzerRegistry analyzers_;
  SearchBudget budget_;
};

// The search entry: `request` is the JSON request text.
Result<SearchResult> engine_search(Engine& engine, std::string_view request,
                                   std::string tracing_id);

}  // namespace vimo::engine
