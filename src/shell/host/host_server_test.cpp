#include "src/shell/host/host_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <charconv>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "lib/json/reader.h"
#include "src/autostart/xdg_autostart.h"
#include "src/lib/testing/test_core.h"
#include "src/os/http_server/test_socket.h"

extern char** environ;

namespace vimo::shell {
namespace {

using os::testing::TestSocket;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

const std::string kCommand = R"({"id": 7, "cmd": "app_log_dir", "args": {}})";

// The real core on a port the system picks, with the interface built into the program.
class HostServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.set_bridge(&bridge_);
    auto port = server_.start(0);
    ASSERT_TRUE(port.has_value()) << port.error();
    port_ = *port;
  }
  // A client that gives up after seconds, so that a server that hangs fails the test.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5s);
    c.set_read_timeout(5s);
    return c;
  }
  httplib::Headers token_header() { return {{"X-Vimo-Token", server_.token()}}; }
  // A request head naming this server, followed by `headers` (each ending in CRLF).
  std::string head(std::string_view request_line, std::string_view headers = "") {
    return fmt::format("{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", request_line, port_, headers);
  }
  std::string events_head() { return head("GET /__vimo/events?token=" + server_.token()); }
  void expect_command_answers() {
    auto res = client().Post("/__vimo/invoke", token_header(), kCommand, "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_THAT(res->body, HasSubstr(R"("ok":true)"));
  }

  vimo::testing::TestCore core_;
  HostServer server_{embedded_interface_files(), make_bridge_token()};
  autostart::XdgAutostart autostart_{"/nonexistent/vimo"};
  dispatch::Dispatcher dispatcher_ = core_.dispatcher(server_, autostart_);
  Bridge bridge_{core_.main_thread, dispatcher_};
  uint16_t port_ = 0;
};

TEST_F(HostServerTest, ServesThePageForRoutesButNotForMissingAssets) {
  auto res = client().Get("/ui/settings?x=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
  std::string policy = res->get_header_value("Content-Security-Policy");
  for (std::string_view directive : {"default-src 'self'", "script-src 'self';",
                                     "object-src 'none'", "base-uri 'self'",
                                     "connect-src 'self' ipc: http://127.0.0.1:*"}) {
    EXPECT_THAT(policy, HasSubstr(directive));
  }
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");

  // A missing file, in the assets or not, is not found; the page is never sent as a style
  // or a script.
  for (const char* missing : {"/assets/missing-ffff.js", "/missing.css", "/ui/app.js"}) {
    res = client().Get(missing);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << missing;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain") << missing;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << missing;
  }
}

// Only a granted file, asked for with the token, is served; every other path (one not
// granted, a granted name that is a folder, a granted file gone) is not found.
TEST_F(HostServerTest, ServesOnlyGrantedFilesWithTheToken) {
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "host-files";
  std::filesystem::create_directories(dir);
  std::filesystem::path icon = dir / "icon.png", other = dir / "other.png";
  for (const auto& path : {icon, other}) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("\x89PNG\r\n\x1a\nrest", f);
    std::fclose(f);
  }
  server_.file_grants()->grant(icon.string());
  server_.file_grants()->grant(dir.string());
  auto address = [&](const std::string& path, const std::string& token) {
    return "/__vimo/file?token=" + httplib::detail::encode_query_param(token) +
           "&path=" + httplib::detail::encode_query_param(path);
  };
  auto res = client().Get(address(icon.string(), server_.token()));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
  EXPECT_THAT(res->get_header_value("Content-Security-Policy"), HasSubstr("sandbox"));
  EXPECT_THAT(res->body, StartsWith("\x89PNG"));

  EXPECT_EQ(client().Get(address(icon.string(), "wrong"))->status, 403);
  for (const std::string& refused : {other.string(), dir.string(), std::string("/etc/passwd"),
                                     dir.string() + "/../host-files/icon.png"}) {
    EXPECT_EQ(client().Get(address(refused, server_.token()))->status, 404) << refused;
  }
  std::filesystem::remove(icon);
  EXPECT_EQ(client().Get(address(icon.string(), server_.token()))->status, 404);
}

TEST_F(HostServerTest, CommandsNeedTheTokenAndOurOwnOrigin) {
  auto c = client();
  auto res = c.Post("/__vimo/invoke", kCommand, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);

  httplib::Headers wrong = {{"X-Vimo-Token", std::string(server_.token().size(), '0')}};
  EXPECT_EQ(c.Post("/__vimo/invoke", wrong, kCommand, "application/json")->status, 403);

  httplib::Headers foreign = token_header();
  foreign.emplace("Origin", "http://example.com");
  EXPECT_EQ(c.Post("/__vimo/invoke", foreign, kCommand, "application/json")->status, 403);

  httplib::Headers rebound = token_header();
  rebound.emplace("Host", "attacker.example:" + std::to_string(port_));
  EXPECT_EQ(c.Get("/ui", rebound)->status, 403);

  res = c.Post("/__vimo/invoke", token_header(), kCommand, "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  auto reply = json::parse(res->body);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply->find("id"), json::Value(7));
  EXPECT_EQ(*reply->find("ok"), json::Value(true));
  EXPECT_THAT(reply->find("value")->as_string(), ::testing::EndsWith("Vimo AI/logs"));

  EXPECT_EQ(c.Post("/__vimo/invoke", token_header(), "[1]", "application/json")->status, 400);
  res = c.Post("/__vimo/invoke", token_header(), R"({"id": 1, "cmd": "nope"})", "application/json");
  EXPECT_THAT(res->body, HasSubstr(R"("ok":false,"error":"unknown command `nope`")"));
}

// The body of each of these would be 100 MiB; only the head is ever sent, so an answer
// proves the server decided without waiting for the body, and the closed connection that
// the unread body cannot be taken for a next request.
TEST_F(HostServerTest, RefusesOnTheHeadAloneAndClosesTheConnection) {
  const std::string token = "X-Vimo-Token: " + server_.token() + "\r\n";
  const std::string huge = "Content-Length: 104857600\r\n";
  struct Case {
    std::string head;
    std::string_view status;
  };
  for (const Case& c : {
           Case{head("POST /__vimo/invoke", huge), "403"},
           Case{head("POST /__vimo/invoke", "X-Vimo-Token: 00\r\n" + huge), "403"},
           Case{head("POST /__vimo/invoke", token + "Origin: http://example.com\r\n" + huge),
                "403"},
           Case{head("POST /__vimo/invoke", huge + "Expect: 100-continue\r\n"), "403"},
           Case{head("POST /__vimo/invoke", token + huge), "413"},
           Case{head("POST /__vimo/invoke", token + huge + "Expect: 100-continue\r\n"), "413"},
           Case{head("POST /__vimo/invoke", token), "411"},
           Case{head("POST /__vimo/invoke", token + "Content-Length: 12x\r\n"), "400"},
           Case{head("POST /ui", huge), "405"},
           Case{head("GET /ui", huge), "400"},
       }) {
    TestSocket socket(port_);
    ASSERT_TRUE(socket.connected());
    ASSERT_TRUE(socket.send(c.head));
    EXPECT_TRUE(socket.closed_within(5s)) << c.head;
    EXPECT_THAT(socket.received(), StartsWith("HTTP/1.1 " + std::string(c.status))) << c.head;
    EXPECT_THAT(socket.received(), HasSubstr("Connection: close")) << c.head;
  }
  expect_command_answers();
}

TEST_F(HostServerTest, RefusesAChunkedBodyBeyondTheCap) {
  TestSocket socket(port_);
  ASSERT_TRUE(socket.connected());
  ASSERT_TRUE(socket.send(head("POST /__vimo/invoke", "X-Vimo-Token: " + server_.token() +
                                                          "\r\nTransfer-Encoding: chunked\r\n")));
  const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";  // 1 MiB
  for (size_t sent = 0; sent <= kMaxRequestBytes / chunk.size() + 4; ++sent) {
    if (!socket.send(chunk)) break;  // the server has answered and closed
  }
  EXPECT_TRUE(socket.closed_within(5s));
  EXPECT_THAT(socket.received(), StartsWith("HTTP/1.1 413"));
}

// Idle sockets, senders that never finish their request and open event streams, each
// more than the eight connections that once took every worker: commands still answer.
TEST_F(HostServerTest, SlowClientsDoNotHoldUpCommands) {
  std::vector<std::unique_ptr<TestSocket>> slow;
  auto open = [&] { return slow.emplace_back(std::make_unique<TestSocket>(port_)).get(); };
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(open()->connected());
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(
        open()->send(fmt::format("POST /__vimo/invoke HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", port_)));
  }
  for (size_t i = 0; i < kMaxEventStreams; ++i) {
    TestSocket* stream = open();
    ASSERT_TRUE(stream->send(events_head()));
    ASSERT_THAT(stream->read_until("\r\n\r\n", 5s), StartsWith("HTTP/1.1 200")) << i;
  }

  TestSocket one_too_many(port_);
  ASSERT_TRUE(one_too_many.send(events_head()));
  EXPECT_THAT(one_too_many.read_until("\r\n\r\n", 5s), StartsWith("HTTP/1.1 503"));

  expect_command_answers();
  auto page = client().Get("/ui");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  // A page that goes away frees its place for the next one.
  slow.pop_back();
  bool reopened = false;
  for (int attempt = 0; attempt < 20 && !reopened; ++attempt) {
    TestSocket again(port_);
    again.send(events_head());
    reopened = again.read_until("\r\n\r\n", 5s).starts_with("HTTP/1.1 200");
    if (!reopened) std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(reopened);
}

TEST_F(HostServerTest, EventsRaisedBeforeListeningAreDelivered) {
  server_.emit("show-vimo", json::Value(nullptr));
  auto c = client();
  EXPECT_EQ(c.Get("/__vimo/events?token=wrong")->status, 403);
  std::string received;
  c.Get(("/__vimo/events?token=" + server_.token()).c_str(), [&](const char* data, size_t size) {
    received.append(data, size);
    return received.find("\n\n") == std::string::npos;  // stop after one message
  });
  EXPECT_EQ(received, "id: 1\ndata: {\"event\":\"show-vimo\",\"payload\":null}\n\n");
}

// The "i" of each numbered event in a received stream, in order.
std::vector<int64_t> payload_numbers(std::string_view stream) {
  std::vector<int64_t> numbers;
  constexpr std::string_view kKey = R"("i":)";
  for (size_t at = stream.find(kKey); at != std::string_view::npos; at = stream.find(kKey, at)) {
    at += kKey.size();
    int64_t value = 0;
    std::from_chars(stream.data() + at, stream.data() + stream.size(), value);
    numbers.push_back(value);
  }
  return numbers;
}

json::Value numbered(int64_t i, size_t padding = 0) {
  return json::Value(json::Object{{"i", json::Value(i)}, {"pad", std::string(padding, 'x')}});
}

TEST_F(HostServerTest, EventsWaitingForAPageKeepTheNewest) {
  const int64_t raised = static_cast<int64_t>(kMaxQueuedEvents) + 10;
  for (int64_t i = 0; i < raised; ++i) server_.emit("numbered", numbered(i));

  std::string received;
  const std::string last = fmt::format(R"("i":{},)", raised - 1);
  client().Get(("/__vimo/events?token=" + server_.token()).c_str(),
               [&](const char* data, size_t size) {
                 received.append(data, size);
                 return received.find(last) == std::string::npos;
               });
  std::vector<int64_t> numbers = payload_numbers(received);
  ASSERT_EQ(numbers.size(), kMaxQueuedEvents);
  EXPECT_EQ(numbers.front(), 10);
  EXPECT_EQ(numbers.back(), raised - 1);
}

// A page that stops reading its stream: raising events must not wait for it, commands
// must not wait for it, and once it reads again it gets the newest events, in order, with
// the oldest of its backlog dropped.
TEST_F(HostServerTest, AStalledPageHoldsUpNobody) {
  TestSocket stalled(port_, 64 * 1024);
  ASSERT_TRUE(stalled.send(events_head()));
  ASSERT_THAT(stalled.read_until("\r\n\r\n", 5s), StartsWith("HTTP/1.1 200"));

  const size_t padding = 64 * 1024;
  // More than the queue and every buffer between us can hold.
  const int64_t raised = static_cast<int64_t>(4 * kMaxQueuedEventBytes / padding);
  auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < raised; ++i) server_.emit("numbered", numbered(i, padding));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "raising events waited for the page";
  expect_command_answers();

  stalled.read_until(fmt::format(R"("i":{},)", raised - 1), 10s);
  std::vector<int64_t> numbers = payload_numbers(stalled.received());
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), raised - 1);
  EXPECT_LT(numbers.size(), static_cast<size_t>(raised)) << "nothing was dropped";
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
}

// The id of the last event in a received stream ("" when none has one).
std::string last_event_id(std::string_view stream) {
  size_t at = stream.rfind("\nid: ");
  if (at == std::string_view::npos) return "";
  at += 5;
  return std::string(stream.substr(at, stream.find('\n', at) - at));
}

// A page's stream ends while another page keeps listening, and events are raised before
// the page's next stream opens: the next stream, naming the last event the page saw (the
// browser's Last-Event-ID on a reconnect, the page's own parameter when it reopens the
// stream), gets each of them once and in order, then the new ones.
TEST_F(HostServerTest, AReplacedStreamGetsWhatTheOldOneMissed) {
  struct Case {
    std::string_view name;
    std::string_view query;   // after the token; {} is the id seen
    std::string_view header;  // a header line; {} is the id seen
  };
  for (const Case& c : {
           Case{"the browser reconnects", "", "Last-Event-ID: {}\r\n"},
           Case{"the page reopens its stream", "&last_event_id={}", ""},
           Case{"a reconnect after a reopen", "&last_event_id=1", "Last-Event-ID: {}\r\n"},
       }) {
    TestSocket other(port_);
    ASSERT_TRUE(other.send(events_head()));
    ASSERT_THAT(other.read_until("\r\n\r\n", 5s), StartsWith("HTTP/1.1 200")) << c.name;
    auto old = std::make_unique<TestSocket>(port_);
    ASSERT_TRUE(old->send(events_head()));
    ASSERT_THAT(old->read_until("\r\n\r\n", 5s), StartsWith("HTTP/1.1 200")) << c.name;
    server_.emit("numbered", numbered(0));
    std::string seen = last_event_id(old->read_until(R"("i":0,)", 5s));
    ASSERT_FALSE(seen.empty()) << c.name << ": no id in " << old->received();
    old.reset();  // gone, and the server has not noticed yet
    for (int64_t i = 1; i <= 4; ++i) server_.emit("numbered", numbered(i));

    TestSocket next(port_);
    ASSERT_TRUE(next.send(head(fmt::format("GET /__vimo/events?token={}{}", server_.token(),
                                           fmt::format(fmt::runtime(c.query), seen)),
                               fmt::format(fmt::runtime(c.header), seen))));
    ASSERT_THAT(next.read_until("\r\n\r\n", 5s), StartsWith("HTTP/1.1 200")) << c.name;
    server_.emit("numbered", numbered(5));
    next.read_until(R"("i":5,)", 5s);
    EXPECT_THAT(payload_numbers(next.received()), ::testing::ElementsAre(1, 2, 3, 4, 5)) << c.name;
    EXPECT_THAT(next.received(), ::testing::Not(HasSubstr("events_missed"))) << c.name;
    server_.emit("numbered", numbered(6));  // the others read up, for the next case
    other.read_until(R"("i":6,)", 5s);
  }
}

// A page that missed events no longer kept, or names an id this server never gave, is
// told so first, then gets what is kept.
TEST_F(HostServerTest, APageThatMissedMoreThanIsKeptIsTold) {
  const int64_t raised = static_cast<int64_t>(kMaxQueuedEvents) + 10;  // ids 1 … raised
  for (int64_t i = 0; i < raised; ++i) server_.emit("numbered", numbered(i));
  struct Case {
    std::string_view name;
    std::string_view last_id;
    std::string_view notice;
    // Of the kept events that follow it; none: only a new one does, raised once it opened.
    std::optional<int64_t> first_number;
  };
  int64_t next = raised;
  for (const Case& c : {
           // saw ids 1 … 5 (numbers 0 … 4); 6 … 10 were dropped
           Case{"missed more than is kept", "5", R"({"count":5})", 10},
           Case{"an id never given", "99999", R"({"count":null})", std::nullopt},
           Case{"not an id", "x1", R"({"count":null})", std::nullopt},
       }) {
    TestSocket stream(port_);
    ASSERT_TRUE(stream.send(head("GET /__vimo/events?token=" + server_.token(),
                                 fmt::format("Last-Event-ID: {}\r\n", c.last_id))));
    ASSERT_THAT(stream.read_until("\r\n\r\n", 5s), StartsWith("HTTP/1.1 200")) << c.name;
    // Raising one more here would drop another kept one, perhaps before the stream reads.
    if (!c.first_number) server_.emit("numbered", numbered(next++));
    const int64_t last = next - 1;
    stream.read_until(fmt::format(R"("i":{},)", last), 5s);
    const std::string& got = stream.received();
    std::string notice =
        fmt::format(R"(data: {{"event":"{}","payload":{}}})", kEventsMissedEvent, c.notice);
    size_t told = got.find(notice);
    ASSERT_NE(told, std::string::npos) << c.name << ": " << got;
    EXPECT_LT(told, got.find(R"("i":)")) << c.name;
    std::vector<int64_t> numbers = payload_numbers(got);
    ASSERT_FALSE(numbers.empty()) << c.name;
    int64_t first_number = c.first_number.value_or(last);
    EXPECT_EQ(numbers.front(), first_number) << c.name;
    EXPECT_EQ(numbers.back(), last) << c.name;
    EXPECT_EQ(numbers.size(), static_cast<size_t>(last - first_number + 1)) << c.name;
  }
}

// vimo-host is built beside this test.
std::filesystem::path vimo_host_binary() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vimo-host";
}

// Reads vimo-host's first line from `fd`, for at most `limit`.
std::string first_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  return line;
}

class VimoHostSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(VimoHostSignalTest, ExitsPromptlyWhileAPageHoldsAnEventStream) {
  std::filesystem::path binary = vimo_host_binary();
  ASSERT_TRUE(std::filesystem::exists(binary)) << "build vimo-host: " << binary;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string path = binary.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);

  std::string line = first_line(out[0], 20s);
  ::close(out[0]);
  std::smatch match;
  static const std::regex kListening(R"(http://127\.0\.0\.1:(\d+)/ui\?vimo_token=([0-9a-f]+))");
  bool listening = std::regex_search(line, match, kListening);
  // A page as a browser holds it: its event stream, and a connection kept alive after
  // loading the page.
  std::optional<TestSocket> stream;
  std::optional<TestSocket> kept_alive;
  if (listening) {
    auto port = static_cast<uint16_t>(std::stoi(match[1]));
    std::string host = fmt::format("Host: 127.0.0.1:{}\r\n\r\n", port);
    stream.emplace(port);
    stream->send(fmt::format("GET /__vimo/events?token={} HTTP/1.1\r\n", match[2].str()) + host);
    EXPECT_THAT(stream->read_until("\r\n\r\n", 5s), StartsWith("HTTP/1.1 200"));
    kept_alive.emplace(port);
    kept_alive->send("GET /ui HTTP/1.1\r\n" + host);
    EXPECT_THAT(kept_alive->read_until("</html>", 5s), StartsWith("HTTP/1.1 200"));
  }
  ::kill(pid, listening ? GetParam() : SIGKILL);

  int status = 0;
  pid_t ended = 0;
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(listening) << "vimo-host printed: " << line;
  ASSERT_EQ(ended, pid) << "vimo-host did not exit within 3 s of the signal";
  EXPECT_TRUE(stream->closed_within(1s)) << "the page's event stream was left open";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(StopSignals, VimoHostSignalTest, ::testing::Values(SIGTERM, SIGINT));

}  // namespace
}  // namespace vimo::shell
