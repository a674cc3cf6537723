// `SparseSet`: a set of numbers below a fixed capacity with constant-time insertion,
// membership and clearing, and iteration in insertion order. One owner thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vimo::transducer_regex {

class SparseSet {
 public:
  explicit SparseSet(std::size_t capacity) : dense_(capacity, 0), sparse_(capacity, 0) {}

  std::size_t len() const { return len_; }
  bool contains(std::uint32_t v) const {
    const std::uint32_t i = sparse_[v];
    return i < len_ && dense_[i] == v;
  }
  // REQUIRES: v below the capacity and not a member.
  void insert(std::uint32_t v) {
    dense_[len_] = v;
    sparse_[v] = static_cast<std::uint32_t>(len_);
    ++len_;
  }
  void clear() { len_ = 0; }
  std::uint32_t at(std::size_t i) const { return dense_[i]; }

 private:
  std::vector<std::uint32_t> dense_;
  std::vector<std::uint32_t> sparse_;
  std::size_t len_ = 0;
};

}  // namespace vimo::transducer_regex
