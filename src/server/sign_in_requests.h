// The single sign-ons this program started: each gets a request id of its own (a random
// version 4 UUID) bound to the server it was started for and an expiry. The browser's
// callback is accepted only with a request id from here, for the same server, before it
// expires, and only once: a link made up elsewhere, a stale one or one replayed cannot
// sign the user in.
//
// Kept in memory only: a restart of the program forgets every pending sign-in (the user
// starts it again). Thread-safe; every operation is short and takes one lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vimo::server {

// How long the browser has to come back.
inline constexpr std::chrono::minutes kSignInLifetime{10};

class SignInRequests {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit SignInRequests(Now now = &Clock::now, Clock::duration lifetime = kSignInLifetime);

  // A new request id for a sign-in to `server_id`, pending from now on.
  std::string start(const std::string& server_id);

  // Takes the pending request `request_id` for `server_id`: from now on it counts as used.
  // Refused, with the text to show, when this program never started it (or forgot it),
  // when it was started for another server, when it has expired or was used already.
  std::expected<void, std::string> accept(const std::string& request_id,
                                          const std::string& server_id);

  // How many requests are remembered (pending, used or expired but not yet forgotten).
  std::size_t size() const;

 private:
  struct Entry {
    std::string server_id;
    Clock::time_point expires;
    bool used = false;
  };
  void forget_old(Clock::time_point now);

  Now now_;
  Clock::duration lifetime_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

// A random version 4 UUID, lower-case hexadecimal with dashes.
std::string new_request_id();

}  // namespace vimo::server
