/*
 * Keeps the search-source registry in step with the stored servers by running one endless
 * coroutine on a runtime of its own. Each pass refreshes the servers' info, lets `sync_registry`
 * compare the store with the registry, then awaits the sleep function it was given. `start`
 * creates the runtime and spawns that coroutine. The destructor posts a cancellation to it and
 * blocks on a promise which the completion handler fulfils, so the loop has stopped touching
 * `Servers` before the runtime shuts down.
 */
#include "src/server/heartbeat.h"

#include <pthread.h>

#include <future>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "src/server/server_management.h"
#include "src/server/server_search_source.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::server::servers");

namespace vimo::server {
namespace {

namespace asio = boost::asio;

// Escapes while copying, so the closing quote stays unambiguous: the three characters a"b become
// "a\"b".
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The timer lives in the coroutine frame and so survives the suspension. A cancelled wait throws
// out of `async_wait`, so true is returned only after the full period and a cancellation leaves
// the loop as an exception, not as false.
Task<bool> sleep_on_timer(std::chrono::milliseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor, period);
  co_await timer.async_wait(asio::use_awaitable);
  co_return true;
}

}  // namespace

// The separator goes before each pair but the first: an empty list gives [], and two pairs give
// [("a", "x"), ("b", "y")].
std::string heartbeat_list_text(const std::vector<std::pair<std::string, std::string>>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(" + quote_text(list[i].first) + ", " + quote_text(list[i].second) + ")";
  }
  return out + "]";
}

void sync_registry(Servers& s, HeartbeatLog& log) {
  // A private server is searched only with a token, whatever its last check said.
  auto usable = [&s](const Server& server) {
    // The token lookup is reached only for an available server that is not public.
    return server.available && (server.is_public || s.store.get_server_token(server.id));
  };
  for (const std::shared_ptr<search::SearchSource>& source : s.registry.get_sources()) {
    search::QuerySource type = source->get_type();
    std::optional<Server> server = s.store.get_server_by_id(type.id);
    // Not a server's source; or a server that answers; or one that a command is disabling
    // right now (its source is being taken out already).
    if (!server || usable(*server) || !server->enabled) continue;
    // Skips a source that has gone from the registry since the list was taken, so that
    // `log.removed` does not claim it.
    if (s.registry.get_source(type.id) == nullptr) continue;
    s.registry.remove_source(type.id);
    log.removed.emplace_back(type.id, type.name);
  }

  // The second pass reads the store again and applies the same `usable` test, so a server dropped
  // above comes back at once only if its record or token changed in between.
  for (const Server& server : s.store.get_all_servers()) {
    if (!server.enabled || !usable(server) || s.registry.get_source(server.id)) continue;
    log.added.emplace_back(server.id, server.name);
    s.registry.register_source(make_server_search_source(s.http, server));
  }

  LOG_INFO("Vimo Server Heartbeat worker: removed {} from the SearchSourceRegistry",
           heartbeat_list_text(log.removed));
  LOG_INFO("Vimo Server Heartbeat worker: added {} to the SearchSourceRegistry",
           heartbeat_list_text(log.added));
}

Task<void> heartbeat_cycle(Servers& s, HeartbeatLog& log) {
  LOG_INFO("Vimo Server Heartbeat worker is working...");
  auto refresh = refresh_all_vimo_server_info(s);
  co_await std::move(refresh);
  // Must follow the refresh, because the availability flags it decides from are the ones the
  // refresh has just stored.
  sync_registry(s, log);
}

// `sleep` is taken by value so that the callable lives in the coroutine frame for as long as the
// loop does. The log sits there too, outside the `for`, which is what makes it add up over the
// cycles. An exception from a cycle or a wait is not caught here and ends the loop.
Task<void> heartbeat_worker_loop(Servers& s, HeartbeatSleep sleep,
                                 std::chrono::milliseconds period) {
  HeartbeatLog log;
  for (;;) {
    auto cycle = heartbeat_cycle(s, log);
    co_await std::move(cycle);
    auto wait = sleep(period);
    if (!co_await std::move(wait)) co_return;
  }
}

// What exists only once the worker has been started; a null `running_` tells the destructor there
// is nothing to stop.
struct HeartbeatWorker::Running {
  runtime::Runtime runtime{1, 1};
  asio::cancellation_signal cancel;
  std::promise<void> ended;
};

HeartbeatWorker::HeartbeatWorker(Servers& servers) : servers_(servers) {}

HeartbeatWorker::~HeartbeatWorker() {
  if (!running_) return;
  // The signal belongs to the loop's thread: emitted there.
  std::future<void> ended = running_->ended.get_future();
  asio::post(running_->runtime.executor(),
             [running = running_.get()] { running->cancel.emit(asio::cancellation_type::terminal); });
  // Returns once the completion handler has run, or at once if the loop had already ended by an
  // exception. Shutdown comes after it, since the posted cancellation needs the runtime's thread
  // to be running.
  ended.wait();
  running_->runtime.shutdown();
}

void HeartbeatWorker::start() {
  std::call_once(started_, [this] {
    running_ = std::make_unique<Running>();
    // The lambda captures nothing on purpose: its closure is destroyed when `start` returns, while
    // the coroutine runs on, so all it needs comes in as parameters kept in its frame. The thread
    // is named inside the coroutine because `pthread_self` must be the runtime's thread, not the
    // caller's. A longer name would make the call fail; the cut leaves "Vimo background".
    auto loop = [](Servers& s, std::chrono::milliseconds period) -> Task<void> {
      // The kernel keeps 15 bytes of a thread name.
      ::pthread_setname_np(::pthread_self(),
                           std::string(kHeartbeatThreadName).substr(0, 15).c_str());
      auto cycles = heartbeat_worker_loop(s, sleep_on_timer, period);
      co_await std::move(cycles);
    };
    // Ends only by the cancellation (an aborted wait or request ends the loop).
    asio::co_spawn(running_->runtime.executor(), loop(servers_, period_),
                   asio::bind_cancellation_slot(
                       running_->cancel.slot(),
                       [running = running_.get()](std::exception_ptr) { running->ended.set_value(); }));
  });
}

}  // namespace vimo::server
