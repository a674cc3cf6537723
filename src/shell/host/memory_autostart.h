// Launch at login held in memory, for the loopback host: a development or test server
// must never add itself to the user's login. Any thread.
#pragma once

#include <atomic>

#include "src/autostart/autostart.h"

namespace vimo::shell {

class MemoryAutostart final : public autostart::Autostart {
 public:
  autostart::Result<bool> is_enabled() override { return enabled_.load(); }
  autostart::Result<void> enable() override {
    enabled_ = true;
    return {};
  }
  autostart::Result<void> disable() override {
    enabled_ = false;
    return {};
  }

 private:
  std::atomic<bool> enabled_{false};
};

}  // namespace vimo::shell
