// EventSink: events from the core to the interface, each a name and a JSON payload.
// Implemented by the desktop shell (the web views) and the loopback host (event
// streams); events raised before a page listens are kept until one does, within the
// shell's limit (docs/bridge.md). `emit` may be called from any thread.
#pragma once

#include <string_view>

#include "lib/json/value.h"

namespace vimo {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, json::Value payload) = 0;
};

}  // namespace vimo
