/*
 * Opens an engine over a disk store and answers JSON search requests with ranked, fetched
 * documents. The builder opens the field indexes, constructs the engine and, when the write-ahead
 * log holds documents, recovers and flushes them before handing the engine out. A search parses
 * and converts its request without the store's lock, then holds that lock shared while it plans,
 * collects and fetches, so the snapshot it refers to stays alive. refresh_snapshot swaps the
 * snapshot under the same lock held exclusively. Errors of the store, the planner and the budget
 * travel out as Results, while misuse of the builder ends the process.
 */
#include "lib/engine/src/search/engine_search/engine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "lib/common/try.h"
#include "lib/engine/src/search/collector/top_k.h"
#include "lib/engine/src/search/engine_search/planner.h"
#include "lib/engine/src/search/engine_search/query_context.h"
#include "lib/engine/src/search/parser/query_string_convert.h"
#include "lib/json/format.h"

namespace vimo::engine {
namespace {

// What draining one window of doc ids counts against the search's budget.
constexpr std::uint32_t kStepsPerWindow = 16;

// Does not return, so callers may use the checked value right after the test. The flush comes
// before abort because abort need not flush open streams.
[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

// An absent key or score prints as None, but an absent id prints as 0.
std::string documents_debug_form(const std::vector<IndexDocument>& docs) {
  std::string out = "Some([";
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const auto& d = docs[i];
    if (i > 0) out += ", ";
    out += fmt::format("Document {{ id: {}, key: ", d.id.value_or(0));
    if (d.key) {
      out += "Some(";
      json::append_debug_quoted(out, *d.key);
      out += ")";
    } else {
      out += "None";
    }
    out += ", score: ";
    out += d.score ? "Some(" + json::format_f32(*d.score, json::FloatLayout::kDebug) + ")"
                   : std::string("None");
    out += ", fields: {";
    bool first = true;
    for (const auto& [name, value] : d.fields) {
      if (!first) out += ", ";
      first = false;
      json::append_debug_quoted(out, name);
      out += ": " + value.debug_string();
    }
    out += "} }";
  }
  out += "])";
  return out;
}

}  // namespace

// The parameters are moved from first, so writer_ and snapshot_ must be built from the members.
// That works because context_ and store_ are declared ahead of them in the class.
Engine::Engine(std::shared_ptr<const EngineContext> context, std::shared_ptr<DiskStore> store,
               SearchBudget budget)
    : context_(std::move(context)),
      store_(std::move(store)),
      writer_(context_, store_),
      snapshot_(std::make_unique<StoreSnapshot>(store_->snapshot())),
      budget_(budget) {}

Result<void> Engine::flush() {
  VIMO_TRY(store_->flush_field_indexes());
  refresh_snapshot();
  return {};
}

void Engine::refresh_snapshot() {
  auto fresh = std::make_unique<StoreSnapshot>(store_->snapshot());
  // Only the pointer swap needs the exclusive lock; the new snapshot is built before it, so
  // searches wait briefly. The assignment destroys the old snapshot, which no search can still be
  // reading while this lock is held.
  std::unique_lock guard(store_->lock());
  snapshot_ = std::move(fresh);
}

EngineBuilder& EngineBuilder::set_schema(Schema schema) {
  if (!schema.frozen()) schema.freeze();
  schema_ = std::move(schema);
  return *this;
}

EngineBuilder& EngineBuilder::set_document_store(std::shared_ptr<DiskStore> store) {
  store_ = std::move(store);
  return *this;
}

EngineBuilder& EngineBuilder::set_analyzers(AnalyzerRegistry analyzers) {
  analyzers_ = std::move(analyzers);
  return *this;
}

EngineBuilder& EngineBuilder::set_search_budget(SearchBudget budget) {
  budget_ = budget;
  return *this;
}

Result<std::unique_ptr<Engine>> EngineBuilder::build() {
  if (!schema_) fatal("schema must be set before building");
  if (!store_) fatal("document_store must be set before building");
  auto context =
      std::make_shared<EngineContext>(EngineContext{std::move(*schema_), std::move(analyzers_)});
  // Moving out of an optional leaves it engaged. Without the reset, a second build on this builder
  // would pass the schema check with a moved-from schema.
  schema_.reset();
  // Comes before the engine is constructed, because the constructor already takes a snapshot of
  // the store.
  VIMO_TRY(store_->open_field_indexes(context->schema));
  auto engine = std::make_unique<Engine>(std::move(context), store_, budget_);
  // Documents a crash left in the write-ahead log are written into the indexes again and
  // flushed, so they are searchable from the start.
  if (!store_->log().empty()) {
    VIMO_TRY(engine->writer().recover());
    // Also replaces the snapshot taken in the constructor, which predates the recovery.
    VIMO_TRY(engine->flush());
  }
  return engine;
}

Result<SearchResult> engine_search(Engine& engine, std::string_view request_text,
                                   std::string tracing_id) {
  auto parsed = read_parsed_query(request_text);
  if (!parsed) return std::unexpected(Error::json(parsed.error().to_string()));
  ParsedQuery request = std::move(*parsed);

  QueryContext context;
  context.tracing_id = std::move(tracing_id);
  context.explains_enabled = request.explain;
  context.original_query = OriginalQuery{OriginalQuery::Kind::QueryDSL, std::string(request_text)};
  context.from = request.from;
  context.size = request.size;
  const std::uint32_t batch = context.default_query_iterator_batch_size;
  if (batch == 0) fatal("assertion failed: batch_size > 0");

  if (const auto* qs = std::get_if<QueryStringQuery>(&request.query.as_variant())) {
    context.default_field = qs->default_field;
    context.default_operator = qs->default_operator;
    // qs points into request.query, so the conversion goes into a separate object first. The
    // assignment below ends the life of what qs points to, and it must not be used afterwards.
    Query converted = VIMO_TRY(rewrite_query_string(*qs));
    request.query = std::move(converted);
  }

  // Opened after parsing and conversion, so those do not run under this scope; planning, draining
  // and fetching do.
  SearchBudgetScope budget(engine.search_budget());
  std::shared_lock guard(engine.store().lock());
  const StoreSnapshot& snapshot = engine.snapshot_locked();
  ExplainContext explain(context.explains_enabled);
  explain.push_with([&] { return "query context: " + debug_form(context); });
  explain.push_with([&] { return "parsed query: " + parsed_query_text_form(request); });
  // Constant text: a query_string conversion already shows in the parsed query line, since
  // request.query was replaced before it.
  explain.push("rewritten query: None");
  explain.push_with([&] { return "start execute query plan: " + parsed_query_text_form(request); });

  SearchResult result;
  auto plan = VIMO_TRY(
      plan_query(engine.store(), engine.context(), context, explain, request.query, snapshot));
  // No plan means that nothing can match: the total stays 0 and hits stays absent, without an
  // error.
  if (plan) {
    // The page [from, from + size) of the ranking: keep the first from + size hits.
    const std::uint64_t from = context.from;
    // The sum saturates instead of wrapping. With from = UINT64_MAX - 1 and size 5, the test 5 > 1
    // holds and UINT64_MAX is kept; a wrapped sum would keep only 3 hits.
    const std::uint64_t keep = context.size > UINT64_MAX - from ? UINT64_MAX : from + context.size;
    TopKCollector collector(keep);
    std::vector<ScoredDoc> window;
    DocId low = 0;
    // Hits at or below the collector's threshold are only counted: the leaves need not read
    // their scores. Not with an explanation, whose lines show every window's scores.
    ScoreFloorScope floor;
    for (;;) {
      window.clear();
      window.reserve(batch);
      if (!context.explains_enabled && collector.threshold()) floor.raise(*collector.threshold());
      // Charged for empty windows too, so a query with sparse hits still runs into its budget.
      VIMO_TRY(search_budget_spend(kStepsPerWindow));
      const ContinuePoint next = VIMO_TRY((*plan)->next_batch(low, window_end(low, batch), window));
      if (!window.empty()) {
        explain.push_with([&] { return "collect hits: " + hits_debug_form(window); });
        collector.offer_all(window);
      } else {
        explain.push_with([&] {
          return "hits not found, next: " +
                 (next ? "Some(" + std::to_string(*next) + ")" : std::string("None"));
        });
      }
      // Tested after the hits were offered, since the last window can bring hits and no continue
      // point together.
      if (!next) break;
      // Iterators always continue at or above the window's end; one that does not would
      // make the search loop, so it is reported instead.
      if (*next <= low)
        return std::unexpected(Error::data_corrupted("doc-id iterator did not advance"));
      low = *next;
    }
    const std::uint64_t total = collector.total();
    std::vector<Hit> hits = collector.finish();
    // Drops the hits ranked before the page. With from 4, size 2 and five matches, five hits are
    // kept and four erased, leaving one. The min keeps the range valid when from lies past the
    // last hit; the page is then empty.
    hits.erase(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(
                                                std::min<std::uint64_t>(from, hits.size())));
    explain.push_with([&] {
      return fmt::format("total hits: {}, return topN: {}", total, hits_debug_form(hits));
    });
    result.total_hits = total;
    if (!hits.empty()) {
      explain.push_with([&] { return fmt::format("start fetch {} document source", hits.size()); });
      auto docs = VIMO_TRY(fetch_documents(engine.store(), snapshot, hits));
      explain.push_with([&] { return "fetched documents: " + documents_debug_form(docs); });
      result.hits = std::move(docs);
    }
  }
  result.tracing_id = context.tracing_id;
  // Taken last so that the fetch lines are included. An error return above drops the lines
  // gathered so far.
  if (context.explains_enabled) result.explains = explain.take();
  return result;
}

}  // namespace vimo::engine
