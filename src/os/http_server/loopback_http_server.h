// An HTTP server on 127.0.0.1 (the loopback host, view-extension pages): cpp-httplib
// parses and routes requests, but its connections are served here, so that no client can
// hold up the others.
//
// - Every connection has a thread of its own (at most `max_connections` at once; further
//   connections wait for one to end): an idle socket, a slow sender or an open event
//   stream never holds the thread a command needs.
// - A connection idle for `idle` between requests is closed. A request (line, headers and
//   the body its handler accepts) must arrive whole within `request_time` of its first
//   byte, and a write that cannot progress for `write_stall` fails.
// - A request's head may be at most `max_head_bytes`; its body is not read at all unless
//   its handler accepts one (`accept_body`). A connection is kept only after a request
//   that parsed, was routed and was read whole.
// - Replies go out as they are written (TCP_NODELAY), so a kept-alive connection answers
//   as fast as a new one.
// - `shut_down` ends every connection at once: waiting reads and writes return and
//   handlers see their streams fail.
//
// Configure routes and start from one thread; `shut_down` from any thread. The static
// functions are for handlers and act on the connection of the calling thread (httplib
// runs handlers on it); elsewhere they do nothing.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>

namespace vimo::os {

struct ConnectionLimits {
  size_t max_connections = 64;
  size_t max_requests = 1000;  // on one connection, then it is closed
  std::chrono::milliseconds idle{5000};
  std::chrono::milliseconds request_time{10000};
  std::chrono::milliseconds write_stall{5000};
  size_t max_head_bytes = 64 * 1024;
  int listen_backlog = 128;  // connections a burst may open before they are accepted
};

class LoopbackHttpServer final : public httplib::Server {
 public:
  explicit LoopbackHttpServer(ConnectionLimits limits = {});

  // Binds 127.0.0.1:`port` (0: a port the system picks). Returns the port, or -1.
  int bind_loopback(uint16_t port);

  // Lets up to `max_bytes` more of the current request be read: its body.
  static void accept_body(size_t max_bytes);

  // Closes the current connection once `res` is written (and says so in it): for a
  // request refused before its body was read, whose unread rest must not be taken for the
  // next request.
  static void close_after_reply(httplib::Response& res);

  // Whether the client of the current connection has closed it: for long answers (an
  // event stream) that would otherwise notice only when a write fails.
  static bool client_gone();

  // Stops accepting and ends every open connection. `listen_after_bind` returns once
  // their threads are done.
  void shut_down();

  const ConnectionLimits& limits() const { return limits_; }

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool track(socket_t sock);
  void untrack(socket_t sock);

  const ConnectionLimits limits_;
  std::mutex mutex_;
  std::set<socket_t> open_;  // connections being served; guarded by mutex_
  bool closing_ = false;     // guarded by mutex_
};

}  // namespace vimo::os
