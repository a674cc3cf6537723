/*
 * Asks search sources at once under one time limit and turns their answers and failures into a
 * single reply. query_vimo_fusion checks the query strings, makes a strand for the call and runs
 * one_source or all_sources on it. Both give fan_out a handler that fills the reply; fan_out
 * starts a search_one per source, and these report through the channel in FanOutState, which they
 * co-own. The handlers run one after another on that strand, so they change the reply without a
 * lock. Failures pass through handle_failed_source_search before they are recorded.
 */
#include "src/search/fusion.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "src/runtime/channel.h"
#include "src/search/registry.h"
#include "src/search/server_failures.h"
#include "src/settings/search_settings.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::search");

namespace vimo::search {
namespace {

namespace asio = runtime::asio;
using Strand = asio::strand<asio::any_io_executor>;
using Outcome = SourceResult<QueryResponse>;

constexpr std::string_view kDatasourceWithoutQuerysource =
    "[querysource] has to be provided if [datasource] is set";

// What one search delivered: its index and result; no result when it was cancelled.
struct Finished {
  // Position in the sources, descriptors and signals of fan_out, which share one order.
  std::size_t index = 0;
  std::optional<Outcome> outcome;
};

// Shared by the call and the searches it started, which may end after the call.
struct FanOutState {
  // The channel gets room for n entries and each search sends one, so a search can deliver even
  // when nobody is receiving any more.
  FanOutState(const Strand& strand, std::size_t n) : finished(strand, n), signals(n) {}
  runtime::Channel<Finished> finished;
  // Sized once and not resized afterwards, because the running searches hold slots that point into
  // these signals.
  std::vector<asio::cancellation_signal> signals;
};

// Turns whatever the source does, including throwing, into one Finished entry, since fan_out
// counts entries to know when it is done. The state is taken by value so that channel and signal
// outlive fan_out if this search ends later.
runtime::Task<void> search_one(std::shared_ptr<FanOutState> state, std::size_t index,
                               std::shared_ptr<SearchSource> source, SearchQuery query) {
  Finished done{index, std::nullopt};
  try {
    done.outcome = co_await source->search(std::move(query));
  } catch (const boost::system::system_error& e) {
    // An aborted operation leaves the outcome empty: the search counts as finished, but neither as
    // an answer nor as a failure.
    if (e.code() != asio::error::operation_aborted) {
      done.outcome = std::unexpected(QuerySourceError::internal(e.what()));
    }
  } catch (const std::exception& e) {
    done.outcome = std::unexpected(QuerySourceError::internal(e.what()));
  } catch (...) {
    done.outcome = std::unexpected(QuerySourceError::internal("unknown exception"));
  }
  // Sends without suspending; after the deadline the entry may simply stay in the buffer until the
  // state is released.
  state->finished.try_send(boost::system::error_code(), std::move(done));
}

// Sets the expiry without overflowing the clock. A limit of 300 gives now + 300 ms; one that
// reaches past the clock's last time point, such as the largest 64-bit value, is clamped to that
// point, which in practice means no limit.
void set_deadline(asio::steady_timer& timer, std::uint64_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point now = Clock::now();
  auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  // Compared as unsigned before the conversion to signed milliseconds, where a huge value could
  // turn negative.
  if (timeout_ms >= static_cast<std::uint64_t>(room.count())) {
    timer.expires_at(Clock::time_point::max());
  } else {
    timer.expires_at(now + std::chrono::milliseconds(timeout_ms));
  }
}

using ResultHandler = std::function<runtime::Task<void>(std::size_t, Outcome)>;

// Runs every search at once on `strand`, hands each result to `on_result` in completion
// order (awaiting it before taking the next), and at the deadline cancels the searches
// still running and returns without waiting for them. Runs on `strand`.
runtime::Task<void> fan_out(Strand strand, std::vector<std::shared_ptr<SearchSource>> sources,
                            std::vector<QuerySource> descriptors, SearchQuery query,
                            std::uint64_t timeout_ms, ResultHandler on_result) {
  using namespace asio::experimental::awaitable_operators;
  const std::size_t n = sources.size();
  auto state = std::make_shared<FanOutState>(strand, n);
  asio::steady_timer deadline(strand);
  // Set before the searches start and as an absolute time, so the renewed waits in the loop below
  // do not extend the limit.
  set_deadline(deadline, timeout_ms);
  for (std::size_t i = 0; i < n; ++i) {
    asio::co_spawn(strand, search_one(state, i, sources[i], query),
                   asio::bind_cancellation_slot(state->signals[i].slot(), asio::detached));
  }

  std::vector<bool> done(n, false);
  std::size_t pending = n;
  // Books a search as finished even when it has no outcome; otherwise pending would not reach 0
  // and the loop would wait for the deadline.
  auto take = [&](Finished finished) -> std::optional<std::pair<std::size_t, Outcome>> {
    done[finished.index] = true;
    --pending;
    if (!finished.outcome) return std::nullopt;
    return std::pair{finished.index, std::move(*finished.outcome)};
  };

  bool timed_out = false;
  while (pending > 0 && !timed_out) {
    // Whichever completes first wins and the other wait is cancelled; index 0 is the channel, 1
    // the deadline. as_tuple returns errors as values, so the cancelled wait does not throw.
    auto next = co_await (state->finished.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                          deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (next.index() == 0) {
      auto [ec, finished] = std::move(std::get<0>(next));
      if (ec) break;
      if (auto result = take(std::move(finished))) {
        // The deadline is not watched while the handler runs, so a slow handler can carry the call
        // past the limit.
        co_await on_result(result->first, std::move(result->second));
      }
      continue;
    }
    timed_out = true;
    // Results that arrived before the deadline but were not taken yet still count.
    std::vector<Finished> ready;
    // Collected first and handled afterwards, because this callback is a plain function and cannot
    // await the handler. The loop ends when the channel has nothing buffered.
    while (state->finished.try_receive([&](boost::system::error_code ec, Finished f) {
      if (!ec) ready.push_back(std::move(f));
    })) {
    }
    for (Finished& f : ready) {
      if (auto result = take(std::move(f))) {
        co_await on_result(result->first, std::move(result->second));
      }
    }
  }
  // Also reached when the loop ended normally, where every flag is set and nothing happens. With
  // three searches of which 0 and 2 have finished, only signal 1 is emitted.
  for (std::size_t i = 0; i < n; ++i) {
    if (done[i]) continue;
    LOG_WARN("searching query source [{}] timed out, skip this request", descriptors[i].id);
    // Terminal cancellation is the kind a spawned coroutine accepts by default.
    state->signals[i].emit(asio::cancellation_type::terminal);
  }
}

// Reacts to the status and then records the failure: 401 logs the server out, another status such
// as 503 marks it offline, and 200 or no status (0) changes nothing. The references must stay
// valid across the awaits, which the awaiting handlers ensure.
runtime::Task<void> handle_failed_source_search(const QuerySource& source,
                                                const QuerySourceError& error,
                                                ServerFailureHandler& servers,
                                                std::vector<FailedRequest>& failed) {
  LOG_ERROR("searching query source [{}] failed, error [{}]", source.id, error.to_string());
  std::uint16_t status = 0;
  if (error.kind == QuerySourceError::Kind::kHttpRequestError && error.failed_status) {
    status = *error.failed_status;
  }
  if (status == 401) {
    std::expected<void, std::string> logged_out = co_await servers.logout_server(source.id);
    if (!logged_out) {
      // The token is invalid but signing out failed: keep searching; the next search that
      // meets the rejected token tries again.
      LOG_ERROR(
          "the search request to Vimo server [id {}, name {}] failed with status code 401 "
          "Unauthorized, the login token is invalid, we are trying to log out, but failed with "
          "error [{}]",
          source.id, source.name, logged_out.error());
    }
  } else if (status != 0 && status != 200) {
    co_await servers.mark_server_as_offline(source.id);
  }
  failed.push_back(FailedRequest{source, status, error.chain_text(), std::nullopt});
}

void log_hit(const QuerySource& source, const common::Document& doc, double score) {
  LOG_DEBUG("document from query source [{}]: ID [{}], title [{}], score [{}]", source.id, doc.id,
            doc.title.value_or(""), score);
}

double local_weight(settings::KvStores& stores) {
  settings::SettingResult<double> weight = settings::read_local_query_source_weight(stores);
  if (weight) return *weight;
  // An unreadable weight does not fail the search; merge_hits treats 1.0 as no weighting.
  LOG_ERROR("cannot read the local query source weight, using 1.0: {}", weight.error());
  return 1.0;
}

// Queries the first source with the given id and passes its hits on in their own order, without
// weighting, sorting or cutting to the query's size. An unknown id gives an empty reply, not an
// error.
runtime::Task<MultiSourceQueryResponse> one_source(FusionServices services, Strand strand,
                                                   std::vector<std::shared_ptr<SearchSource>> all,
                                                   std::string id, SearchQuery query,
                                                   std::uint64_t timeout_ms) {
  LOG_DEBUG("parameter [querysource={}] specified, will only query this query source", id);
  MultiSourceQueryResponse reply;
  for (const auto& source : all) {
    QuerySource descriptor = source->get_type();
    if (descriptor.id != id) continue;
    std::vector<std::shared_ptr<SearchSource>> one{source};
    std::vector<QuerySource> one_descriptor{descriptor};
    // Captures locals by reference, which holds because fan_out is awaited before they go out of
    // scope; fan_out keeps the handler itself alive meanwhile.
    ResultHandler handle = [&](std::size_t, Outcome outcome) -> runtime::Task<void> {
      if (!outcome) {
        co_await handle_failed_source_search(descriptor, outcome.error(), services.servers,
                                             reply.failed);
        co_return;
      }
      reply.total_hits = outcome->total_hits;
      for (auto& [doc, score] : outcome->hits) {
        log_hit(descriptor, doc, score);
        reply.hits.push_back(QueryHit{outcome->source, score, std::move(doc)});
      }
    };
    co_await fan_out(strand, std::move(one), std::move(one_descriptor), std::move(query),
                     timeout_ms, std::move(handle));
    break;
  }
  co_return reply;
}

runtime::Task<MultiSourceQueryResponse> all_sources(FusionServices services, Strand strand,
                                                    std::vector<std::shared_ptr<SearchSource>> all,
                                                    SearchQuery query, std::uint64_t timeout_ms) {
  // Filled in the order of `all`, so the index passed to the handler finds the matching
  // descriptor.
  std::vector<QuerySource> descriptors;
  std::vector<std::string> ids;
  for (const auto& source : all) {
    descriptors.push_back(source->get_type());
    ids.push_back(descriptors.back().id);
  }
  LOG_DEBUG("will query query sources {}", ids);
  // Text and size are read here because the query is moved into fan_out below.
  auto found = query.query_strings.find("query");
  std::string text = found == query.query_strings.end() ? "" : found->second;
  const std::uint64_t size = query.size;

  MultiSourceQueryResponse reply;
  HitGroups groups;
  ResultHandler handle = [&](std::size_t i, Outcome outcome) -> runtime::Task<void> {
    if (!outcome) {
      co_await handle_failed_source_search(descriptors[i], outcome.error(), services.servers,
                                           reply.failed);
      co_return;
    }
    reply.total_hits += outcome->total_hits;
    for (auto& [doc, score] : outcome->hits) {
      log_hit(descriptors[i], doc, score);
      // A group comes into being with its first hit, so a source that answers without hits does
      // not lower the quotas. With size 10, five sources and hits from two of them, the quota is
      // 10 / 2 = 5.
      groups[descriptors[i]].push_back(QueryHit{outcome->source, score, std::move(doc)});
    }
  };
  // The descriptors are copied, not moved, because the handler still reads them by index.
  co_await fan_out(strand, all, descriptors, std::move(query), timeout_ms, std::move(handle));
  // With no hit at all the failures are still reported, so the interface can tell "nothing
  // found" from "every source failed".
  if (groups.empty()) {
    reply.total_hits = 0;
    co_return reply;
  }
  // The weight is read after the searches, and only when there are hits to merge.
  reply.hits = merge_hits(std::move(groups), size, local_weight(services.stores), text);
  if (reply.hits.size() < 5) {
    LOG_INFO("Less than 5 hits found, consider using recommendation to find more suggestions.");
  }
  co_return reply;
}

}  // namespace

runtime::Task<std::expected<MultiSourceQueryResponse, std::string>> query_vimo_fusion(
    FusionServices services, runtime::asio::any_io_executor executor, SearchQuery query,
    std::uint64_t timeout_ms) {
  const auto& strings = query.query_strings;
  auto querysource = strings.find("querysource");
  // Checked before any source is asked, so a refused call starts no search.
  if (strings.contains("datasource") && querysource == strings.end()) {
    co_return std::unexpected(std::string(kDatasourceWithoutQuerysource));
  }
  std::vector<std::shared_ptr<SearchSource>> sources = services.registry.get_sources();
  LOG_DEBUG(
      "query_vimo_fusion() invoked with parameters: from: [{}], size: [{}], query_strings: [{}], "
      "timeout: [{}ms]",
      query.from, query.size, strings, timeout_ms);

  // A strand per call keeps its coroutines from running at the same time on a multi-threaded
  // executor, while separate calls do not hold each other up.
  Strand strand = asio::make_strand(executor);
  if (querysource != strings.end()) {
    // Copied out first, because the iterator points into the query that is moved below.
    std::string id = querysource->second;
    co_return co_await asio::co_spawn(strand,
                                      one_source(services, strand, std::move(sources),
                                                 std::move(id), std::move(query), timeout_ms),
                                      asio::use_awaitable);
  }
  co_return co_await asio::co_spawn(
      strand, all_sources(services, strand, std::move(sources), std::move(query), timeout_ms),
      asio::use_awaitable);
}

}  // namespace vimo::search
