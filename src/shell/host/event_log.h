// The recent event messages, numbered 1, 2, … in the order they were raised, bounded: at
// most `max_events` messages and `max_bytes` bytes of them. When more arrive the oldest
// are dropped (the newest message is always kept). Readers keep their own place (the id
// of the next message they want) and read on from it; a place older than the oldest kept
// message has missed the messages in between. Not synchronized: its owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vimo::shell {

class EventLog {
 public:
  struct Entry {
    uint64_t id;
    std::string message;
  };

  EventLog(size_t max_events, size_t max_bytes) : max_events_(max_events), max_bytes_(max_bytes) {}

  // Numbers and keeps `message`; returns its id.
  uint64_t push(std::string message);

  // The kept messages from id `from` on, oldest first.
  std::vector<Entry> read_from(uint64_t from) const;

  // The id of the oldest kept message; next_id() when none is kept.
  uint64_t first_id() const { return events_.empty() ? next_id_ : events_.front().id; }
  // The id the next message will get.
  uint64_t next_id() const { return next_id_; }

 private:
  size_t max_events_;
  size_t max_bytes_;
  std::deque<Entry> events_;
  size_t bytes_ = 0;
  uint64_t next_id_ = 1;
};

}  // namespace vimo::shell
