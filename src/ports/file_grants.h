// FileGrants: the local files the core has handed to the pages (icons), which the shell
// then serves them by address. A page can ask for any address, but only a granted file,
// named exactly as it was granted, is ever served: never an arbitrary path.
//
// The set keeps the newest kMaxFileGrants entries. Any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vimo {

inline constexpr size_t kMaxFileGrants = 100000;

class FileGrants {
 public:
  // REQUIRES: `path` is absolute.
  void grant(std::string path) {
    std::lock_guard lock(mutex_);
    if (!granted_.insert(path).second) return;
    order_.push_back(std::move(path));
    if (order_.size() > kMaxFileGrants) {
      granted_.erase(order_.front());
      order_.pop_front();
    }
  }

  bool is_granted(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return granted_.contains(std::string(path));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> granted_;
  std::deque<std::string> order_;
};

}  // namespace vimo
