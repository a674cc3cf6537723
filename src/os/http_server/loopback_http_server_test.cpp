/*
 * Runs a real server with short limits on a thread of its own and sends it raw bytes, checking
 * which connections it closes and which it keeps. The fixture binds before starting the thread, so
 * the port is known to the clients, and shuts the server down before joining, since the join waits
 * for listening to end.
 */
#include "src/os/http_server/loopback_http_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "src/os/http_server/test_socket.h"

namespace vimo::os {
namespace {

using os::testing::TestSocket;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A server with short limits and one page.
class LoopbackHttpServerTest : public ::testing::Test {
 protected:
  static ConnectionLimits short_limits() {
    ConnectionLimits limits;
    limits.idle = 300ms;
    limits.request_time = 600ms;
    limits.write_stall = 600ms;
    limits.max_head_bytes = 4096;
    return limits;
  }
  void SetUp() override {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
    int port = server_.bind_loopback(0);
    ASSERT_GT(port, 0);
    port_ = static_cast<uint16_t>(port);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    server_.shut_down();
    // TearDown also runs when SetUp failed before starting the thread; there is nothing to join
    // then.
    if (thread_.joinable()) thread_.join();
  }

  LoopbackHttpServer server_{short_limits()};
  std::thread thread_;
  uint16_t port_ = 0;
};

// Each of these would once hold a worker for as long as the client pleased.
TEST_F(LoopbackHttpServerTest, ClosesConnectionsThatStall) {
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string_view name;
    std::string sent;
    std::string_view answer;
  };
  for (const Case& c : {
           Case{"idle from the start", "", ""},
           Case{"idle after a request", request, "HTTP/1.1 200"},
           Case{"head never finished", "GET / HTTP/1.1\r\nHost: x\r\n", ""},
           Case{"head too large", "GET / HTTP/1.1\r\nX-Big: " + std::string(8192, 'a') + "\r\n\r\n",
                ""},
       }) {
    TestSocket socket(port_);
    ASSERT_TRUE(socket.connected());
    socket.send(c.sent);
    // This call does the reading, so `received` holds the reply only after it. The 3 s leave ample
    // room over limits of 300 and 600 ms.
    EXPECT_TRUE(socket.closed_within(3s)) << c.name;
    EXPECT_THAT(socket.received(), StartsWith(std::string(c.answer))) << c.name;
  }
}

TEST_F(LoopbackHttpServerTest, ClosesASenderThatTricklesItsHead) {
  // 1024 bytes: under the 4096 a head may have, but over 20 s at this pace, so the 600 ms request
  // time is what ends it.
  const std::string head = "GET / HTTP/1.1\r\nX-Slow: " + std::string(1000, 'a');
  TestSocket socket(port_);
  ASSERT_TRUE(socket.connected());
  // A byte every 20 ms: never idle for long, never done within the request time.
  bool closed = false;
  for (size_t i = 0; i < head.size() && !closed; ++i) {
    closed = !socket.send(head.substr(i, 1)) || socket.closed_within(20ms);
  }
  EXPECT_TRUE(closed);
}

TEST_F(LoopbackHttpServerTest, KeepsAConnectionForManyRequests) {
  TestSocket socket(port_);
  ASSERT_TRUE(socket.connected());
  for (int i = 0; i < 20; ++i) {
    // Replies pile up in `received`; searching from here keeps an earlier reply from matching
    // again.
    size_t before = socket.received().size();
    ASSERT_TRUE(socket.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
    ASSERT_THAT(socket.read_until("\r\n\r\nok", 3s, before).substr(before),
                StartsWith("HTTP/1.1 200"))
        << i;
  }
  // 50 ms is well under the 300 ms idle limit, so a close here would not come from idleness.
  EXPECT_FALSE(socket.closed_within(50ms));
}

}  // namespace
}  // namespace vimo::os
