/*
 * Queues messages within both bounds, counting evictions until the owner collects that count
 * separately from the messages.
 */
#include "src/shell/host/event_queue.h"

#include <utility>

namespace vimo::shell {

bool EventQueue::push(std::string message) {
  bytes_ += message.size();
  messages_.push_back(std::move(message));
  size_t dropped_before = dropped_;
  while (messages_.size() > 1 && (messages_.size() > max_events_ || bytes_ > max_bytes_)) {
    bytes_ -= messages_.front().size();
    messages_.pop_front();
    ++dropped_;
  }
  // Only a count going from 0 to above 0 reports; further drops stay silent until take_dropped()
  // resets it.
  return dropped_before == 0 && dropped_ > 0;
}

std::deque<std::string> EventQueue::take() {
  bytes_ = 0;
  return std::exchange(messages_, {});
}

size_t EventQueue::take_dropped() { return std::exchange(dropped_, 0); }

}  // namespace vimo::shell
