// `query_vimo_fusion` over three servers (fake servers on three ports of 127.0.0.1), one of
// them slower than the time limit, through the dispatcher as the interface calls it.
// Measured per run: the core's time from the call to the reply, whether the reply left the
// slow server out (no hit of it, the fast servers' hits merged), and whether the slow
// server saw its request aborted (its reply is sent in small pieces, so a client that goes
// away is noticed at the next piece) and how long after the deadline.
//
// Two kinds of slowness: a reply whose head comes at once and whose body is late (the body
// trickles in, so a write fails once the client has gone), and a reply whose head itself
// is late (the server watches its connection in the kernel's table of TCP sockets, where
// a client that has gone leaves it waiting to be closed).
//
// The goal: the reply within the time limit plus 20 ms (p99), the slow server left out
// and its request aborted in every run. The peer is the time limit itself: the figures are
// shown as the overshoot past it.
//
//   server_fusion_bench [runs] [limit_ms]   (defaults 100 and 500)
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lib/json/writer.h"
#include "src/common/http/shared_client.h"
#include "src/dispatch/dispatcher.h"
#include "src/os/secret/credential_store.h"
#include "src/runtime/main_thread.h"
#include "src/runtime/runtime.h"
#include "src/search/registry.h"
#include "src/search/search_commands.h"
#include "src/server/server_management.h"
#include "src/server/servers.h"
#include "src/settings/memory_kv_store.h"
#include "src/settings/search_settings.h"
#include "tests/fake_server/fake_server.h"

namespace {

using namespace vimo;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// The core's part that a search uses: the runtime, the registry, the server registry over
// the real HTTP client, and the search commands behind the dispatcher.
struct SearchCore {
  runtime::Runtime runtime{2, 1};
  runtime::LoopMainThread main_thread;
  search::SearchSourceRegistry registry;
  settings::MemoryKvStores stores;
  os::MemoryCredentialStore credentials;
  http::SharedHttpClient transport{stores};
  server::Servers servers{stores,   credentials, transport, [] { return std::string("en_US"); },
                          registry, runtime};
  settings::NoHttpClient no_http_client;

  dispatch::Dispatcher dispatcher() {
    dispatch::CommandTable table;
    search::register_search_commands(
        table, search::SearchServices{{registry, servers.sign_out, stores}, runtime, no_http_client});
    return dispatch::Dispatcher(runtime, std::move(table));
  }
};

std::string search_reply(std::string_view server, int hits) {
  std::string out = R"({"hits":{"total":{"value":)" + std::to_string(hits) + R"(,"relation":"eq"},"hits":[)";
  for (int i = 0; i < hits; ++i) {
    if (i > 0) out += ",";
    out += R"({"_score":)" + std::to_string(1.0 - i * 0.05) + R"(,"_source":{"id":")" +
           std::string(server) + "-" + std::to_string(i) + R"(","title":"Report )" +
           std::to_string(i) + R"( from )" + std::string(server) +
           R"(","url":"https://example.org/)" + std::string(server) + "/" + std::to_string(i) +
           R"("}})";
  }
  return out + "]}}";
}

// Whether the client of the connection between the two ports (of 127.0.0.1) has closed
// its end: the server's socket is then in CLOSE_WAIT ("08" in /proc/net/tcp).
bool client_closed(int local_port, int remote_port) {
  std::FILE* table = std::fopen("/proc/net/tcp", "r");
  if (table == nullptr) return false;
  char line[512];
  bool closed = false;
  while (std::fgets(line, sizeof line, table) != nullptr) {
    unsigned local = 0, remote = 0, state = 0;
    if (std::sscanf(line, " %*d: %*8x:%x %*8x:%x %x", &local, &remote, &state) == 3 &&
        static_cast<int>(local) == local_port && static_cast<int>(remote) == remote_port) {
      closed = state == 0x08;
      break;
    }
  }
  std::fclose(table);
  return closed;
}

// What the slow server's handler saw of one request.
struct SlowOutcome {
  bool aborted = false;
  Clock::time_point at;  // when the abort was noticed or the reply completed
};

// The slow server: /query/_search answers after `delay`, either with the head at once and
// the body trickling in (a blank every 2 ms, which JSON allows before the value) or with
// the whole reply late. Each request's outcome goes to `outcomes`.
class SlowServer {
 public:
  SlowServer(std::chrono::milliseconds delay, bool late_head) : delay_(delay), late_head_(late_head) {
    server_.routes([this](httplib::Server& s) {
      s.Get("/query/_search", [this](const httplib::Request& req, httplib::Response& res) {
        Clock::time_point start = Clock::now();
        if (late_head_) {
          while (Clock::now() - start < delay_) {
            if (client_closed(req.local_port, req.remote_port)) {
              record({true, Clock::now()});
              res.status = 503;
              return;
            }
            if (!server_.wait_or_stop(2)) return;
          }
          res.set_content(search_reply("slow", 10), "application/json");
          record({false, Clock::now()});
          return;
        }
        // A type the server does not compress: compressed, the blanks would wait in the
        // compressor and never reach the connection.
        res.set_chunked_content_provider(
            "application/octet-stream", [this, start](std::size_t, httplib::DataSink& sink) {
              while (Clock::now() - start < delay_) {
                if (!sink.write(" ", 1)) {
                  record({true, Clock::now()});
                  return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
              std::string body = search_reply("slow", 10);
              bool sent = sink.write(body.data(), body.size());
              sink.done();
              record({!sent, Clock::now()});
              return sent;
            });
      });
    });
  }

  bool start() { return server_.start(); }
  std::string base_url() const { return server_.base_url(); }

  // The outcome of the next request, waiting up to `limit`.
  std::optional<SlowOutcome> next(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [this] { return !outcomes_.empty(); })) return std::nullopt;
    SlowOutcome o = outcomes_.front();
    outcomes_.erase(outcomes_.begin());
    return o;
  }

 private:
  void record(SlowOutcome o) {
    {
      std::lock_guard lock(mu_);
      outcomes_.push_back(o);
    }
    cv_.notify_all();
  }

  std::chrono::milliseconds delay_;
  bool late_head_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SlowOutcome> outcomes_;
  testing::FakeServer server_;  // last: stopped before the rest goes
};

server::Server server_at(std::string id, std::string endpoint) {
  server::Server s = server::default_server();
  s.id = id;
  s.name = id;
  s.builtin = false;
  s.endpoint = std::move(endpoint);
  s.is_public = true;
  s.available = true;
  s.enabled = true;
  return s;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

struct Series {
  std::vector<double> core_ms;     // call to reply
  std::vector<double> abort_ms;    // deadline to the slow server noticing the abort
  int slow_left_out = 0;           // no hit of the slow server, the others' merged
  int aborted = 0;
  int late_reply_completed = 0;    // the slow server managed to send its whole reply
  int failures = 0;                // the command failed or the fast hits were missing
};

Series run_series(bool late_head, int runs, std::uint64_t limit_ms) {
  const auto delay = std::chrono::milliseconds(limit_ms + 400);
  testing::FakeServer fast_a;
  testing::FakeServer fast_b;
  SlowServer slow(delay, late_head);
  if (!fast_a.start() || !fast_b.start() || !slow.start()) {
    std::fprintf(stderr, "server_fusion_bench: cannot bind 127.0.0.1\n");
    std::exit(1);
  }
  fast_a.reply("GET", "/query/_search", {.body = search_reply("a", 10)});
  fast_b.reply("GET", "/query/_search", {.body = search_reply("b", 10)});

  SearchCore core;
  for (const server::Server& s : {server_at("a", fast_a.base_url()), server_at("b", fast_b.base_url()),
                                  server_at("slow", slow.base_url())}) {
    core.servers.store.save_server(s);
    server::try_register_server_to_search_source(core.servers, s);
  }
  dispatch::Dispatcher dispatcher = core.dispatcher();
  auto call = [&](json::Value args) {
    std::promise<dispatch::Reply> replied;
    core.main_thread.post([&] {
      dispatcher.invoke("query_vimo_fusion", std::move(args),
                        [&](dispatch::Reply reply) { replied.set_value(std::move(reply)); });
    });
    return replied.get_future().get();
  };

  Series series;
  for (int i = -3; i < runs; ++i) {  // three warm-up runs
    json::Value args = json::Object{{"from", 0},
                                    {"size", 10},
                                    {"queryTimeout", static_cast<std::int64_t>(limit_ms)},
                                    {"queryStrings", json::Object{{"query", "report"}}}};
    Clock::time_point start = Clock::now();
    dispatch::Reply reply = call(std::move(args));
    Clock::time_point answered = Clock::now();
    std::optional<SlowOutcome> outcome = slow.next(delay + std::chrono::seconds(2));
    if (i < 0) continue;
    series.core_ms.push_back(Millis(answered - start).count());

    std::string text = reply.json_text.empty() ? json::to_compact(reply.value) : reply.json_text;
    bool fast_merged = text.find(R"("id":"a-0")") != std::string::npos &&
                       text.find(R"("id":"b-0")") != std::string::npos;
    bool slow_hit = text.find(R"("id":"slow-)") != std::string::npos;
    if (!reply.ok || !fast_merged) ++series.failures;
    if (reply.ok && fast_merged && !slow_hit) ++series.slow_left_out;
    if (outcome && outcome->aborted) {
      ++series.aborted;
      series.abort_ms.push_back(
          Millis(outcome->at - (start + std::chrono::milliseconds(limit_ms))).count());
    } else if (outcome) {
      ++series.late_reply_completed;
    }
  }
  core.main_thread.stop();
  core.runtime.shutdown();
  return series;
}

void print_row(const char* name, const Series& s, std::uint64_t limit_ms) {
  const double limit = static_cast<double>(limit_ms);
  double p50 = percentile(s.core_ms, 0.5);
  double p99 = percentile(s.core_ms, 0.99);
  std::printf("%-16s %5zu %9.2f %9.2f %+9.2f %+9.2f %9d %8d %9s %9s %9d\n", name, s.core_ms.size(),
              p50, p99, p50 - limit, p99 - limit, s.slow_left_out, s.aborted,
              s.abort_ms.empty() ? "-" : fmt::format("{:.2f}", percentile(s.abort_ms, 0.5)).c_str(),
              s.abort_ms.empty() ? "-" : fmt::format("{:.2f}", percentile(s.abort_ms, 0.99)).c_str(),
              s.failures);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 100;
  long limit = argc > 2 ? std::atol(argv[2]) : 500;
  if (runs <= 0 || runs > 100'000 || limit <= 0 || limit > 60'000) {
    std::fprintf(stderr, "usage: server_fusion_bench [runs 1..100000] [limit_ms 1..60000]\n");
    return 2;
  }
  testing::bypass_proxy_for_loopback();
  const auto limit_ms = static_cast<std::uint64_t>(limit);

  Series late_body = run_series(false, runs, limit_ms);
  Series late_head = run_series(true, runs, limit_ms);

  std::printf("query_vimo_fusion over 3 servers, one slower than the %lu ms limit; milliseconds\n",
              limit);
  std::printf("%-16s %5s %9s %9s %9s %9s %9s %8s %9s %9s %9s\n", "slow server", "runs", "p50",
              "p99", "p50-limit", "p99-limit", "left out", "aborted", "abort p50", "abort p99",
              "failures");
  print_row("late body", late_body, limit_ms);
  print_row("late head", late_head, limit_ms);
  std::printf("slow replies completed although late: late body %d, late head %d\n",
              late_body.late_reply_completed, late_head.late_reply_completed);
  std::printf("goal: p99 <= limit + 20 ms; the slow server left out and its request aborted\n");
  const double goal = static_cast<double>(limit_ms) + 20.0;
  bool met = percentile(late_body.core_ms, 0.99) <= goal &&
             percentile(late_head.core_ms, 0.99) <= goal &&
             late_body.slow_left_out == runs && late_head.slow_left_out == runs &&
             late_body.aborted == runs && late_head.aborted == runs;
  std::printf("goal %s\n", met ? "met" : "MISSED");
  return met ? 0 : 1;
}
