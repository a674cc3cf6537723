// A WindowHost without windows, for the loopback host and tests: it records every
// operation ("show settings", "hide check", "resize main 300") in order. Any thread.
#pragma once

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <vector>

#include "lib/common/panic.h"
#include "src/ports/window_host.h"

namespace vimo {

class RecordingWindowHost final : public WindowHost {
 public:
  void show(std::string_view label) override { record("show", label); }
  void hide(std::string_view label) override { record("hide", label); }
  void resize_height_and_center(std::string_view label, int32_t height, int32_t) override {
    record("resize", label, fmt::format(" {}", height));
  }

  std::vector<std::string> operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
  }

 private:
  void record(std::string_view what, std::string_view label, std::string extra = "") {
    if (label != "main" && label != "settings" && label != "check" && label != "selection") {
      panic(fmt::format("we have a {} window", label));
    }
    std::lock_guard lock(mutex_);
    operations_.push_back(fmt::format("{} {}{}", what, label, extra));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> operations_;
};

}  // namespace vimo
