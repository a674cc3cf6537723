// A plain TCP client on 127.0.0.1 for the tests of loopback HTTP servers: sends bytes
// exactly as given (half a request head, a head without its body) and reads what comes
// back, each read bounded in time. One thread uses one socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vimo::os::testing {

class TestSocket {
 public:
  // Connects to 127.0.0.1:`port`; `receive_buffer` (bytes, 0: the system's) shrinks what
  // the system takes in for us while we do not read.
  explicit TestSocket(uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~TestSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;

  bool connected() const { return fd_ >= 0; }

  // False once the server has closed (or the socket failed).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads until `marker` has arrived at or after offset `from` of all that was read on
  // this socket, the server closes or `limit` passes; returns all that was read.
  const std::string& read_until(std::string_view marker, std::chrono::milliseconds limit,
                                size_t from = 0) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_ && (marker.empty() || received_.find(marker, from) == std::string::npos)) {
      from = std::max(from, received_.size() - std::min(received_.size(), marker.size()));
      if (!read_some(deadline)) break;
    }
    return received_;
  }

  // Reads until the server closes the connection; false when it is still open after `limit`.
  bool closed_within(std::chrono::milliseconds limit) {
    read_until("", limit);
    return closed_;
  }

  const std::string& received() const { return received_; }

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[64 * 1024];
    ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      closed_ = true;  // a reset after the answer counts as closed, too
      return false;
    }
    received_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string received_;
  bool closed_ = false;
};

}  // namespace vimo::os::testing
