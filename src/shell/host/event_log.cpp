/*
 * Appends each message under the next id, trims the oldest past either bound, and copies a
 * reader's remaining tail.
 */
#include "src/shell/host/event_log.h"

#include <utility>

namespace vimo::shell {

uint64_t EventLog::push(std::string message) {
  uint64_t id = next_id_++;
  bytes_ += message.size();
  events_.push_back({id, std::move(message)});
  while (events_.size() > 1 && (events_.size() > max_events_ || bytes_ > max_bytes_)) {
    bytes_ -= events_.front().message.size();
    events_.pop_front();
  }
  return id;
}

std::vector<EventLog::Entry> EventLog::read_from(uint64_t from) const {
  std::vector<Entry> entries;
  if (from >= next_id_) return entries;
  // Kept ids are consecutive, so their difference is an index: with 3..5 kept, reading from 4
  // skips one entry.
  size_t skip = from > first_id() ? from - first_id() : 0;
  entries.assign(events_.begin() + static_cast<std::ptrdiff_t>(skip), events_.end());
  return entries;
}

}  // namespace vimo::shell
