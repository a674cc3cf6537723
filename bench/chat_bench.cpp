// Streamed chat replies, measured three ways, each next to a peer of the same run:
//
//  1. Latency: lines written by the fake server `delay_ms` apart, each holding the moment
//     it was written, go through `chat_create`, the core's forwarding and the loopback
//     host's event stream to a page-like reader. Per line: read by the page minus written.
//     Peer: the same lines read straight from the fake server over one HTTP stream (the
//     transport alone); the difference is what the core and the host add.
//  2. Memory: a reply of `mib` MiB (lines of 100 bytes, then lines of 1 MiB) forwarded by
//     `forward_reply_lines` to an event sink that only counts. Peak RSS growth and MB/s.
//     Peer: the same body drained piece by piece with no line splitting.
//  3. Fifty chats at once on a runtime of two threads: whether any line came out of order
//     and the wall time, against one chat alone.
//
//   chat_bench [lines] [mib]   (defaults 2000 and 100)
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_memory.h"
#include "src/assistant/chat/reply_lines.h"
#include "src/common/http/curl_client.h"
#include "src/lib/testing/test_core.h"
#include "src/shell/bridge/bridge.h"
#include "src/shell/host/host_server.h"
#include "src/shell/host/memory_autostart.h"
#include "src/shell/interface_files/interface_files.h"
#include "tests/assistant_e2e/host_events.h"
#include "tests/fake_server/fake_chat.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace vimo;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                   values.end());
  return values[rank];
}

// The stamp is a decimal count of steady-clock ticks since that clock's epoch, so it can be
// compared only with times from the same clock. With nanosecond ticks, a stamp of 5000000000 and
// an arrival at 5000250000 give 0.25 ms. Text that does not start with a number makes stoll throw.
double millis_since(const std::string& stamp, Clock::time_point arrived) {
  Clock::duration written(std::stoll(stamp));
  return std::chrono::duration<double, std::milli>(arrived.time_since_epoch() - written).count();
}

// Keeps two counters and no payload, so the measured memory is not inflated by the reader. The
// counters are atomic because emit is called from the forwarding coroutine, which runs on the
// runtime's threads, while main reads the result.
class CountingSink final : public EventSink {
 public:
  void emit(std::string_view, json::Value payload) override {
    ++lines;
    bytes += payload.as_string().size();
  }
  std::atomic<std::size_t> lines{0}, bytes{0};
};

struct Report {
  std::size_t lines = 0;
  double seconds = 0;
  long peak_growth_kib = 0;
  bool ok = false;
};

// Blocks until the task ends and returns its result, or rethrows its exception. Objects the task
// refers to on the caller's stack therefore stay alive. Call it from outside the runtime: on one
// of its threads the wait would take a thread that the task may need.
template <class T>
T run(runtime::Runtime& runtime, runtime::Task<T> task) {
  return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int mib = argc > 2 ? std::atoi(argv[2]) : 100;
  // atoi gives 0 for text that is not a number, so such arguments end here too.
  if (lines <= 0 || mib <= 0) {
    std::fprintf(stderr, "usage: chat_bench [lines] [mib]\n");
    return 2;
  }
  vimo::testing::bypass_proxy_for_loopback();
  vimo::testing::TempDir dir;
  vimo::testing::ScopedEnv env;
  // Set before the core is built, so that paths it derives from these variables lie in the
  // temporary directory.
  env.set("HOME", (dir / "home").c_str());
  env.set("XDG_DATA_HOME", (dir / "home/data").c_str());
  env.set("XDG_CONFIG_HOME", (dir / "home/config").c_str());

  vimo::testing::FakeServer remote;
  vimo::testing::FakeChat chat;
  chat.serve(remote);
  if (!remote.start()) return 1;

  vimo::testing::TestCore core;
  server::Server team = server::default_server();
  team.id = "team";
  team.builtin = false;
  team.endpoint = remote.base_url();
  core.servers.store.save_server(team);
  shell::HostServer host(shell::embedded_interface_files(), shell::make_bridge_token());
  shell::MemoryAutostart autostart;
  dispatch::Dispatcher dispatcher = core.dispatcher(host, autostart);
  shell::Bridge bridge(core.main_thread, dispatcher);
  // The dispatcher needs the host as its event sink and the bridge needs the dispatcher, so the
  // host gets its bridge afterwards, but before it starts to accept calls.
  host.set_bridge(&bridge);
  auto port = host.start(0);
  if (!port) return 1;
  httplib::Client page("127.0.0.1", *port);
  page.set_read_timeout(600, 0);
  page.set_tcp_nodelay(true);
  // Created before the first invoke, so the reader already exists when a chat begins to send
  // lines.
  vimo::testing::HostEvents events(*port, host.token());
  int id = 0;
  // The arguments are spliced in as raw JSON, so callers must pass a valid object. A transport
  // failure, a status other than 200 and a reply without "ok":true all count as failure.
  auto invoke = [&](const std::string& args) {
    std::string request =
        R"({"id":)" + std::to_string(++id) + R"(,"cmd":"chat_create","args":)" + args + "}";
    auto res =
        page.Post("/__vimo/invoke", {{"X-Vimo-Token", host.token()}}, request, "application/json");
    return res && res->status == 200 && res->body.find(R"("ok":true)") != std::string::npos;
  };

  // 1. Latency through the core and the host, and straight from the server.
  const std::string query = "script=timed&lines=" + std::to_string(lines) + "&delay_ms=1";
  bool latency_ok = invoke(R"({"serverId":"team","message":"m","clientId":"lat","queryParams":)"
                           R"({"script":"timed","delay_ms":1,"lines":)" +
                           std::to_string(lines) + "}}");
  // Events carry the chat's clientId as their name, so "lat" selects the lines of this chat. The
  // result of the wait is not examined; if lines are missing, the table shows it, as its lines
  // column prints the number of samples.
  events.wait_for([&](const std::vector<vimo::testing::HostEvent>& all) {
    return std::count_if(all.begin(), all.end(), [](const auto& e) { return e.name == "lat"; }) ==
           lines;
  });
  std::vector<double> through_core;
  for (const auto& e : events.events()) {
    if (e.name == "lat") through_core.push_back(millis_since(e.payload.as_string(), e.arrived));
  }
  std::vector<double> direct;
  {
    httplib::Client straight("127.0.0.1", remote.port());
    straight.set_tcp_nodelay(true);
    std::string pending;
    httplib::Request request;
    request.method = "POST";
    request.path = "/chat/_create?" + query;
    request.body = R"({"message":"m"})";
    request.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
      // Read once per piece, before any parsing, so lines that arrive together share one arrival
      // time and the splitting is not charged to them.
      Clock::time_point now = Clock::now();
      pending.append(data, size);
      // A piece can end in the middle of a line, so the rest waits in pending: "12" newline "3"
      // yields the line "12" and keeps "3" for the next piece.
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        direct.push_back(millis_since(pending.substr(0, nl), now));
        pending.erase(0, nl + 1);
      }
      return true;
    };
    straight.send(request);
  }
  std::printf("line latency, server write -> reader, milliseconds (%d lines, 1 ms apart)\n", lines);
  std::printf("%-28s %8s %8s %8s %8s\n", "path", "lines", "p50", "p99", "max");
  auto row = [](const char* name, const std::vector<double>& v) {
    std::printf("%-28s %8zu %8.3f %8.3f %8.3f\n", name, v.size(), percentile(v, 0.5),
                percentile(v, 0.99), v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
  };
  row("core + host event stream", through_core);
  row("server stream alone (peer)", direct);
  // percentile returns 0 for an empty list, so the lower limit keeps the ratio from dividing by
  // zero when the peer got no lines.
  std::printf("p99 ratio core/peer: %.2f, p99 added by core and host: %.3f ms\n\n",
              percentile(through_core, 0.99) / std::max(1e-9, percentile(direct, 0.99)),
              percentile(through_core, 0.99) - percentile(direct, 0.99));

  // 2. Memory of one long reply.
  auto engine = http::start_curl_engine();
  http::CurlHttpClient transport(engine, {});
  auto measure = [&](std::size_t line_bytes, bool split) {
    Report r;
    bench::reset_peak();
    long before = bench::status_kib("VmRSS");
    Clock::time_point start = Clock::now();
    http::HttpRequest request;
    request.method = http::Method::kPost;
    // The cast comes before the shift, so sizes of 2,048 MiB and more do not overflow an int. 100
    // MiB becomes 104857600 bytes.
    request.url = remote.base_url() + "/chat/_create?script=bulk&bytes=" +
                  std::to_string(static_cast<std::size_t>(mib) << 20) +
                  "&line_bytes=" + std::to_string(line_bytes);
    request.body = R"({"message":"m"})";
    auto response = run(core.runtime, transport.send(std::move(request)));
    // Leaves ok false and the other figures at 0, which the table shows as NO; its limit on the
    // seconds keeps the rate finite.
    if (!response) return r;
    if (split) {
      CountingSink sink;
      auto forwarded = run(
          core.runtime, assistant::forward_reply_lines(std::move(*response), "mem",
                                                       assistant::ReplyVariant::kChatCreate, sink));
      r.ok = forwarded.has_value();
      r.lines = sink.lines;
    } else {
      // The response is a by-value parameter, so it lives in the coroutine's frame for the whole
      // drain. next() has three outcomes: no outer value is an error, an empty inner value is the
      // end of the body, and anything else is a piece that is dropped before the next is read.
      auto drain = [](http::HttpResponse response) -> runtime::Task<bool> {
        for (;;) {
          auto piece = co_await response.body.next();
          if (!piece) co_return false;
          if (!*piece) co_return true;
        }
      };
      r.ok = run(core.runtime, drain(std::move(*response)));
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.peak_growth_kib = bench::status_kib("VmHWM") - before;
    return r;
  };
  std::printf("a %d MiB reply: peak RSS growth and throughput\n", mib);
  std::printf("%-34s %10s %12s %10s %4s\n", "reader", "lines", "peak KiB", "MB/s", "ok");
  auto mem_row = [&](const char* name, const Report& r) {
    std::printf("%-34s %10zu %12ld %10.1f %4s\n", name, r.lines, r.peak_growth_kib,
                static_cast<double>(mib) * 1.048576 / std::max(1e-9, r.seconds),
                r.ok ? "yes" : "NO");
  };
  mem_row("forward_reply_lines, 100 B lines", measure(100, true));
  mem_row("forward_reply_lines, 1 MiB lines", measure(1 << 20, true));
  mem_row("body pieces drained (peer)", measure(100, false));
  std::printf("\n");

  // 3. Fifty chats at once against one alone.
  constexpr int kChats = 50;
  constexpr int kLinesPerChat = 200;
  // Each chat gets its own thread and client, because Post blocks and a shared client would send
  // the requests one after another. The loop index is captured by value, since it changes while
  // the threads run. Both the count and the index go into the clientId, for example "many-50-7",
  // so each stream can be checked on its own.
  auto chats_at_once = [&](int count) {
    Clock::time_point start = Clock::now();
    std::vector<std::thread> callers;
    std::atomic<int> failed{0};
    for (int i = 0; i < count; ++i) {
      callers.emplace_back([&, i] {
        httplib::Client own("127.0.0.1", *port);
        own.set_read_timeout(600, 0);
        std::string request = R"({"id":1,"cmd":"chat_create","args":{"serverId":"team",)"
                              R"("message":"m","clientId":"many-)" +
                              std::to_string(count) + "-" + std::to_string(i) +
                              R"(","queryParams":{"script":"numbered","delay_ms":1,"lines":)" +
                              std::to_string(kLinesPerChat) + "}}}";
        auto res = own.Post("/__vimo/invoke", {{"X-Vimo-Token", host.token()}}, request,
                            "application/json");
        if (!res || res->body.find(R"("ok":true)") == std::string::npos) ++failed;
      });
    }
    for (auto& t : callers) t.join();
    // The closing dash keeps the runs apart: "many-1-" does not match events named "many-50-7".
    // For fifty chats the wait is for 50 * 200 = 10,000 events.
    const std::string prefix = "many-" + std::to_string(count) + "-";
    events.wait_for([&](const std::vector<vimo::testing::HostEvent>& all) {
      return std::count_if(all.begin(), all.end(), [&](const auto& e) {
               return e.name.starts_with(prefix);
             }) == count * kLinesPerChat;
    });
    // Taken after the last expected event, not after the last reply. Pacing alone gives a chat
    // about 0.2 s, so fifty overlapping chats can finish near that, while one after another they
    // would need about 10 s.
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    int reordered = 0;
    for (int i = 0; i < count; ++i) {
      auto got = events.payloads("many-" + std::to_string(count) + "-" + std::to_string(i));
      if (got.size() != kLinesPerChat) ++reordered;
      for (std::size_t n = 0; n < got.size(); ++n) {
        if (got[n].as_string() != std::to_string(n)) {
          ++reordered;
          break;
        }
      }
    }
    std::printf("%-28s %8d %10.3f %10d %8d\n", count == 1 ? "one chat (peer)" : "fifty chats",
                count, seconds, reordered, failed.load());
  };
  std::printf("chats of %d lines 1 ms apart, runtime of 2 threads\n", kLinesPerChat);
  std::printf("%-28s %8s %10s %10s %8s\n", "run", "chats", "seconds", "disordered", "failed");
  chats_at_once(1);
  chats_at_once(kChats);

  // The host stops first, so no new page calls come in while the main thread and the runtime are
  // shut down.
  host.stop();
  core.main_thread.stop();
  core.runtime.shutdown();
  // The exit code reflects just the latency chat's reply; the memory and ordering results have to
  // be read from the tables.
  return latency_ok ? 0 : 1;
}
