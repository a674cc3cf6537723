// A page's event stream from the loopback host, read on a thread of its own: every event
// is kept, in arrival order, with the moment its message was read. Tests wait for the
// events they expect; benchmarks read the arrival times. Any thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/json/reader.h"
#include "lib/json/value.h"

namespace vimo::testing {

struct HostEvent {
  std::string name;
  json::Value payload;
  std::chrono::steady_clock::time_point arrived;
};

class HostEvents {
 public:
  // Starts reading the events of the host on `port` with its bridge `token`.
  HostEvents(int port, const std::string& token) : client_("127.0.0.1", port) {
    client_.set_read_timeout(3600, 0);
    thread_ = std::thread([this, token] {
      client_.Get("/__vimo/events?token=" + token, [this](const char* data, size_t size) {
        take(std::string_view(data, size));
        return !stopping_;
      });
    });
  }
  ~HostEvents() {
    stopping_ = true;
    client_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Waits until `done` holds for the events so far, or `limit` passes; whether it held.
  bool wait_for(const std::function<bool(const std::vector<HostEvent>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done(events_); });
  }

  std::vector<HostEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // The payloads of the events named `name`, in order.
  std::vector<json::Value> payloads(std::string_view name) const {
    std::vector<json::Value> out;
    for (const HostEvent& e : events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

 private:
  void take(std::string_view data) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    pending_ += data;
    for (std::size_t end; (end = pending_.find("\n\n")) != std::string::npos;) {
      std::string message = pending_.substr(0, end);
      pending_.erase(0, end + 2);
      // A message's lines: its "id: N", then its "data: ..." (a keep-alive has no data).
      const std::size_t data = message.starts_with("data: ") ? 0 : message.find("\ndata: ");
      if (data == std::string::npos) continue;
      auto parsed = json::parse(std::string_view(message).substr(data == 0 ? 6 : data + 7));
      if (!parsed || !parsed->is_object()) continue;
      const json::Value* name = parsed->find("event");
      const json::Value* payload = parsed->find("payload");
      if (name == nullptr || !name->is_string()) continue;
      events_.push_back({name->as_string(), payload ? *payload : json::Value(), now});
    }
    cv_.notify_all();
  }

  httplib::Client client_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;
  std::vector<HostEvent> events_;
};

}  // namespace vimo::testing
