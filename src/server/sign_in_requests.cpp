#include "src/server/sign_in_requests.h"

#include <sys/random.h>

#include <array>
#include <cstdint>

namespace vimo::server {
namespace {

// A used or expired request is remembered this long past its expiry, so a late or replayed
// callback is told what happened; after that it is unknown.
constexpr std::chrono::hours kRememberExpired{1};
// A page that starts sign-ins in a loop cannot grow the table without bound: past this
// many, the oldest expiry goes first.
constexpr std::size_t kMaxRequests = 256;

}  // namespace

std::string new_request_id() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0f];
  }
  return out;
}

SignInRequests::SignInRequests(Now now, Clock::duration lifetime)
    : now_(std::move(now)), lifetime_(lifetime) {}

void SignInRequests::forget_old(Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& e) { return e.second.expires + kRememberExpired < now; });
  while (entries_.size() >= kMaxRequests) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.expires < oldest->second.expires) oldest = it;
    }
    entries_.erase(oldest);
  }
}

std::string SignInRequests::start(const std::string& server_id) {
  std::string id = new_request_id();
  Clock::time_point now = now_();
  std::lock_guard lock(mu_);
  forget_old(now);
  entries_[id] = Entry{server_id, now + lifetime_, false};
  return id;
}

std::expected<void, std::string> SignInRequests::accept(const std::string& request_id,
                                                        const std::string& server_id) {
  Clock::time_point now = now_();
  std::lock_guard lock(mu_);
  auto it = entries_.find(request_id);
  if (it == entries_.end()) {
    return std::unexpected("Sign-in request [" + request_id +
                           "] was not started by this program; start the sign-in again");
  }
  Entry& entry = it->second;
  if (entry.used) {
    return std::unexpected("Sign-in request [" + request_id + "] has been used already");
  }
  if (entry.server_id != server_id) {
    return std::unexpected("Sign-in request [" + request_id + "] was started for another server");
  }
  if (now >= entry.expires) {
    return std::unexpected("Sign-in request [" + request_id +
                           "] has expired; start the sign-in again");
  }
  entry.used = true;
  return {};
}

std::size_t SignInRequests::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace vimo::server
