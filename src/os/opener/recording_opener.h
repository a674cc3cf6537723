// RecordingOpener: an Opener for tests that starts nothing. It records every call
// ("launch /usr/share/applications/x.desktop", "open https://example.org/") in order and
// answers with `failure` when one is set. Any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/os/opener/opener.h"

namespace vimo::os {

class RecordingOpener final : public Opener {
 public:
  OpenResult launch_desktop_entry(const std::filesystem::path& desktop_file) override {
    return record("launch " + desktop_file.string());
  }
  OpenResult open_uri(std::string_view uri) override { return record("open " + std::string(uri)); }
  OpenResult reveal_file(std::string_view file_uri) override {
    return record("reveal " + std::string(file_uri));
  }

  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  OpenResult record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<std::string> failure_;
};

}  // namespace vimo::os
