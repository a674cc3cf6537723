// Event messages waiting for a page, bounded: at most `max_events` messages and
// `max_bytes` bytes of them. When more arrive the oldest are dropped (the newest message
// is always kept) and counted. Not synchronized: its owner guards it.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace vimo::shell {

class EventQueue {
 public:
  EventQueue(size_t max_events, size_t max_bytes)
      : max_events_(max_events), max_bytes_(max_bytes) {}

  // Returns true when this push starts dropping: the first drop since the count was
  // last taken, for the owner to report once.
  bool push(std::string message);

  // Moves the queued messages out, oldest first.
  std::deque<std::string> take();

  // The messages dropped since the count was last taken; resets the count.
  size_t take_dropped();

  bool empty() const { return messages_.empty(); }
  size_t dropped() const { return dropped_; }

 private:
  size_t max_events_;
  size_t max_bytes_;
  std::deque<std::string> messages_;
  size_t bytes_ = 0;
  size_t dropped_ = 0;
};

}  // namespace vimo::shell
