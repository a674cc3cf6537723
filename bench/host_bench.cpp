// Round trip of one bridge command through the loopback host, measured from outside as a
// page would see it: the real HostServer and dispatcher on 127.0.0.1, an HTTP client with
// TCP_NODELAY (as browsers set it) POSTing `get_selection_enabled`, once over one kept-alive
// connection and once over a new connection per call. Prints p50/p99 of each series.
//
// The peer of the kept-alive series is the new-connection series of the same run: a kept
// connection saves the handshake, so it should never be the slower of the two.
//
//   host_bench [calls]   (default 1000; each series also stops after 120 s)
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "src/lib/testing/test_core.h"
#include "src/shell/bridge/bridge.h"
#include "src/shell/host/host_server.h"
#include "src/shell/host/memory_autostart.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSeriesTimeLimit = std::chrono::seconds(120);
constexpr const char* kRequest = R"({"id": 1, "cmd": "get_selection_enabled", "args": {}})";

struct Series {
  std::vector<double> millis;
  int failures = 0;
};

// Calls the command up to `calls` times through `client_for_call`, which hands out the
// client of each call (the same one for kept-alive, a fresh one otherwise).
template <class ClientFor>
Series measure(int calls, const httplib::Headers& headers, ClientFor client_for_call) {
  Series series;
  const Clock::time_point deadline = Clock::now() + kSeriesTimeLimit;
  for (int i = 0; i < calls && Clock::now() < deadline; ++i) {
    Clock::time_point start = Clock::now();
    httplib::Result res =
        client_for_call().Post("/__vimo/invoke", headers, kRequest, "application/json");
    std::chrono::duration<double, std::milli> took = Clock::now() - start;
    if (!res || res->status != 200 || res->body.find(R"("ok":true)") == std::string::npos) {
      ++series.failures;
      continue;
    }
    series.millis.push_back(took.count());
  }
  return series;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  size_t rank = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                   values.end());
  return values[rank];
}

void print_row(const char* name, const Series& s) {
  std::printf("%-22s %8zu %10.3f %10.3f %9d\n", name, s.millis.size(), percentile(s.millis, 0.5),
              percentile(s.millis, 0.99), s.failures);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vimo;
  int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (calls <= 0 || calls > 1'000'000) {
    std::fprintf(stderr, "usage: host_bench [calls from 1 to 1000000]\n");
    return 2;
  }

  testing::TestCore core;
  shell::HostServer server(shell::embedded_interface_files(), shell::make_bridge_token());
  shell::MemoryAutostart autostart;
  dispatch::Dispatcher dispatcher = core.dispatcher(server, autostart);
  shell::Bridge bridge(core.main_thread, dispatcher);
  server.set_bridge(&bridge);
  auto port = server.start(0);
  if (!port) {
    std::fprintf(stderr, "host_bench: %s\n", port.error().c_str());
    return 1;
  }
  const httplib::Headers headers = {{"X-Vimo-Token", server.token()}};

  auto connect = [&](std::optional<httplib::Client>& client) -> httplib::Client& {
    client.emplace("127.0.0.1", *port);
    client->set_tcp_nodelay(true);
    client->set_read_timeout(10, 0);
    return *client;
  };

  std::optional<httplib::Client> kept;
  connect(kept).set_keep_alive(true);
  measure(20, headers, [&]() -> httplib::Client& { return *kept; });  // warm-up
  Series kept_alive = measure(calls, headers, [&]() -> httplib::Client& { return *kept; });

  std::optional<httplib::Client> fresh;
  Series new_connection =
      measure(calls, headers, [&]() -> httplib::Client& { return connect(fresh); });

  std::printf("get_selection_enabled over HTTP on 127.0.0.1, milliseconds per round trip\n");
  std::printf("%-22s %8s %10s %10s %9s\n", "connection", "calls", "p50", "p99", "failures");
  print_row("kept alive", kept_alive);
  print_row("new per call", new_connection);

  server.stop();
  core.main_thread.stop();
  return kept_alive.failures + new_connection.failures == 0 ? 0 : 1;
}
