// The command bridge's protocol, shared by the shell backends: a request text
// {"id", "cmd", "args"} goes to the dispatcher and comes back as one reply
// {"id", "ok": true, "value"} or {"id", "ok": false, "error"}; an event travels as
// {"event", "payload"}. See docs/bridge.md.
//
// Requests are handed to the dispatcher on the main thread; `handle_request` may be
// called from any thread and answers through `reply`, exactly once, from any thread.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "lib/json/value.h"
#include "src/dispatch/dispatcher.h"
#include "src/runtime/main_thread.h"

namespace vimo::shell {

// A random per-process secret: 32 bytes from the system's random source, as hex.
std::string make_bridge_token();

// Compares two secrets in time that does not depend on where they differ.
bool same_token(std::string_view a, std::string_view b);

class Bridge {
 public:
  Bridge(runtime::MainThread& main_thread, dispatch::Dispatcher& dispatcher)
      : main_thread_(main_thread), dispatcher_(dispatcher) {}

  // Returns false (and never calls `reply`) when `request` is not a request object.
  bool handle_request(std::string_view request, std::function<void(std::string)> reply);

 private:
  runtime::MainThread& main_thread_;
  dispatch::Dispatcher& dispatcher_;
};

std::string event_message(std::string_view event, const json::Value& payload);

}  // namespace vimo::shell
