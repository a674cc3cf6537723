#include "src/os/http_server/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <thread>
#include <vector>

namespace vimo::os {
namespace {

using Clock = std::chrono::steady_clock;

// Runs each connection on a thread of its own. Threads are made as connections arrive,
// up to `max_threads`, and then kept for later connections.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t max_threads) : max_threads_(std::max<size_t>(max_threads, 1)) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    }
    ready_.notify_one();
  }

  // Runs the jobs still queued (each closes its connection at once when the server is
  // closing) and joins every thread. REQUIRES: no `enqueue` from now on.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

int millis_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, std::numeric_limits<int>::max()));
}

// Waits until `sock` is ready for `events` (or has failed or closed) or `deadline` passes.
bool wait_ready(socket_t sock, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{sock, events, 0};
    int n = ::poll(&p, 1, millis_until(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

void address_of(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  auto* any = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(sock, any, &length) : ::getsockname(sock, any, &length)) != 0) return;
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
    port = ntohs(v6->sin6_port);
  }
  ip = text.data();
}

// One connection's socket as httplib reads and writes it, with the connection's limits:
// reads of a request stop at its byte budget and its deadline, writes at a stall.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, const ConnectionLimits& limits) : sock_(sock), limits_(limits) {}

  // Waits for the first byte of the next request, for at most the idle time.
  bool await_request() {
    return begin_ < end_ || wait_ready(sock_, POLLIN, Clock::now() + limits_.idle);
  }

  void begin_request() {
    budget_ = limits_.max_head_bytes;
    consumed_ = 0;
    deadline_ = Clock::now() + limits_.request_time;
    failed_ = false;
  }

  void allow(size_t more) {
    budget_ += std::min(more, std::numeric_limits<size_t>::max() - budget_);
  }

  // A read of the current request failed: it may not have been read whole.
  bool failed() const { return failed_; }

  bool is_readable() const override {
    return begin_ < end_ || wait_ready(sock_, POLLIN, deadline_);
  }

  bool is_writable() const override {
    return wait_ready(sock_, POLLOUT, Clock::now() + limits_.write_stall);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (consumed_ >= budget_) return fail();
    size = std::min(size, budget_ - consumed_);
    if (begin_ == end_) {
      if (!wait_ready(sock_, POLLIN, deadline_)) return fail();
      ssize_t n;
      do {
        n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return fail();
      if (n == 0) return 0;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    consumed_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t sent = 0;
    while (sent < size) {
      if (!is_writable()) return -1;
      ssize_t n = ::send(sock_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return -1;
      }
      sent += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(sent);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(sock_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(sock_, false, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  ssize_t fail() {
    failed_ = true;
    return -1;
  }

  const socket_t sock_;
  const ConnectionLimits& limits_;
  std::array<char, 16 * 1024> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t budget_ = 0;
  size_t consumed_ = 0;
  Clock::time_point deadline_;
  bool failed_ = false;
};

struct ConnectionState {
  ConnectionStream& stream;
  bool routed = false;
  bool close = false;
};

// The connection served by this thread, for the handlers httplib calls on it.
thread_local ConnectionState* current_connection = nullptr;

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [this] { return new ConnectionThreads(limits_.max_connections); };
  // Only the Keep-Alive header reads these: it tells clients the limits kept below.
  set_keep_alive_timeout(
      std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limits_.idle).count()));
  set_keep_alive_max_count(limits_.max_requests);
}

int LoopbackHttpServer::bind_loopback(uint16_t port) {
  int bound =
      port == 0 ? bind_to_any_port("127.0.0.1") : (bind_to_port("127.0.0.1", port) ? port : -1);
  // httplib listens with a backlog of 5: a page opening more connections at once would
  // see the rest wait for the system's retry, a second later.
  if (bound > 0) ::listen(svr_sock_, limits_.listen_backlog);
  return bound;
}

void LoopbackHttpServer::accept_body(size_t max_bytes) {
  if (current_connection != nullptr) current_connection->stream.allow(max_bytes);
}

void LoopbackHttpServer::close_after_reply(httplib::Response& res) {
  res.set_header("Connection", "close");
  if (current_connection != nullptr) current_connection->close = true;
}

bool LoopbackHttpServer::client_gone() {
  if (current_connection == nullptr) return false;
  pollfd p{current_connection->stream.socket(), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLERR | POLLHUP)) != 0) return true;
  char byte;
  ssize_t n = ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void LoopbackHttpServer::shut_down() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (socket_t sock : open_) ::shutdown(sock, SHUT_RDWR);
  }
  stop();
}

bool LoopbackHttpServer::track(socket_t sock) {
  std::lock_guard lock(mutex_);
  if (closing_) return false;
  open_.insert(sock);
  return true;
}

void LoopbackHttpServer::untrack(socket_t sock) {
  std::lock_guard lock(mutex_);
  open_.erase(sock);
}

bool LoopbackHttpServer::process_and_close_socket(socket_t sock) {
  if (track(sock)) {
    int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    ConnectionStream stream(sock, limits_);
    ConnectionState state{stream};
    current_connection = &state;
    for (size_t served = 0; served < limits_.max_requests && stream.await_request(); ++served) {
      stream.begin_request();
      state.routed = false;
      state.close = false;
      bool closed_by_client = false;
      bool last = served + 1 == limits_.max_requests;
      // httplib calls the set-up only for a request that parsed, just before routing it.
      bool answered = process_request(stream, last, closed_by_client,
                                      [&state](httplib::Request&) { state.routed = true; });
      if (!answered || closed_by_client || !state.routed || state.close || stream.failed()) break;
    }
    current_connection = nullptr;
    untrack(sock);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

}  // namespace vimo::os
