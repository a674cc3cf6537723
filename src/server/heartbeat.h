// The heartbeat: every 15 seconds (counted from the end of a cycle) it refreshes every
// server from its info reply, which marks the silent ones offline and the answering ones
// available again, then takes unavailable servers out of the query-source registry and
// registers the enabled, available ones that are missing. Sources of the built-in
// features and extensions are never touched.
//
// It runs for the life of the services on a thread of its own with its own single-threaded
// event loop, apart from the command runtime; it shares the store and the registry with
// the commands through their locks. The wait between cycles is injectable, so tests drive
// the loop cycle by cycle.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "src/server/servers.h"

namespace vimo::server {

inline constexpr std::chrono::seconds kHeartbeatPeriod{15};
inline constexpr std::string_view kHeartbeatThreadName = "Vimo background heartbeat worker";

// Everything the worker removed and added since it started, as (id, name) pairs.
struct HeartbeatLog {
  std::vector<std::pair<std::string, std::string>> removed;
  std::vector<std::pair<std::string, std::string>> added;
};

// One cycle: the refreshes, then the registry brought in step; logs both lists whole.
Task<void> heartbeat_cycle(Servers& servers, HeartbeatLog& log);

// Waits the period between cycles; false ends the loop (only tests end it).
using HeartbeatSleep = std::function<Task<bool>(std::chrono::milliseconds)>;

// Cycle, wait `period`, cycle, ... with the first cycle at once.
Task<void> heartbeat_worker_loop(Servers& servers, HeartbeatSleep sleep,
                                 std::chrono::milliseconds period = kHeartbeatPeriod);

// The worker: `start` starts its thread and returns at once (later calls do nothing); the
// destructor cancels the loop (a request under way is aborted), waits for it to end and
// stops the thread, so the services it uses may go right after. Owned by Servers; `start`
// from any thread.
class HeartbeatWorker {
 public:
  explicit HeartbeatWorker(Servers& servers);
  ~HeartbeatWorker();
  HeartbeatWorker(const HeartbeatWorker&) = delete;
  HeartbeatWorker& operator=(const HeartbeatWorker&) = delete;

  void start();
  // The wait between cycles (15 s unless changed; tests that run the whole program shorten
  // it). REQUIRES: before `start`.
  void set_period(std::chrono::milliseconds period) { period_ = period; }

 private:
  struct Running;
  Servers& servers_;
  std::chrono::milliseconds period_ = kHeartbeatPeriod;
  std::once_flag started_;
  std::unique_ptr<Running> running_;
};

// "[" ("id", "name") pairs joined by ", " "]", quotes and backslashes escaped.
std::string heartbeat_list_text(const std::vector<std::pair<std::string, std::string>>& list);

}  // namespace vimo::server
