// An EventSink without a page, for tests: it records every event as "name payload" (the
// payload as compact JSON) in order. Any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "lib/json/writer.h"
#include "src/ports/event_sink.h"

namespace vimo {

class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view event, json::Value payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back(std::string(event) + " " + json::to_compact(payload));
  }

  std::vector<std::string> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> emitted_;
};

}  // namespace vimo
