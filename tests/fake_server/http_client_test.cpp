// The libcurl client and the request helpers against the fake server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/common/http/curl_client.h"
#include "src/common/http/requests.h"
#include "src/common/http/shared_client.h"
#include "src/settings/memory_kv_store.h"
#include "src/util/logging/logging.h"
#include "tests/fake_server/fake_server.h"
#include "tests/support/temp_dir.h"

namespace vimo::http {
namespace {

namespace asio = boost::asio;
using ::testing::HasSubstr;
using vimo::testing::bypass_proxy_for_loopback;
using vimo::testing::FakeServer;

// Each test gets its own server, engine and pool. Coroutines run on the pool while the test body
// waits for them in run().
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bypass_proxy_for_loopback();
  }

  void SetUp() override { ASSERT_TRUE(server_.start()); }
  // The order matters: joining the pool waits until no coroutine can still use the engine, then
  // the engine is released, and only then does the server its connections lead to stop. Clients
  // made by a test are its locals and are already gone here.
  void TearDown() override {
    pool_.join();
    engine_.reset();  // closes the pooled connections
    server_.stop();
  }

  // Runs the coroutine on the pool and blocks until it has finished. HTTP failures come back
  // inside the returned value; an exception that leaves the coroutine is rethrown by get(). Do not
  // call it from a coroutine on the pool, as it would tie up one of the two threads.
  template <class T>
  T run(Task<T> task) {
    return asio::co_spawn(pool_, std::move(task), asio::use_future).get();
  }

  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

  // Sends a GET and reads the reply text.
  HttpResult<std::string> get_text(HttpClient& client, std::string path) {
    // The lambda is a temporary that captures by reference. That holds because run() returns only
    // when the coroutine is done, before the temporary dies; passing the task on without waiting
    // would leave dangling captures.
    return run([&]() -> Task<HttpResult<std::string>> {
      auto response = co_await send_raw_request(client, "en_US", RawRequest{.url = url(path)});
      if (!response) co_return std::unexpected(std::move(response).error());
      co_return co_await get_response_body_text(std::move(*response));
    }());
  }

  std::shared_ptr<CurlHttpClient> client(ClientConfig config = {}) {
    return std::make_shared<CurlHttpClient>(engine_, config);
  }

  FakeServer server_;
  std::shared_ptr<detail::CurlEngine> engine_ = start_curl_engine();
  asio::thread_pool pool_{2};
};

TEST_F(HttpClientTest, ReadsAReply) {
  auto c = client();
  auto response = run(send_raw_request(*c, "en_US", {.url = url("/provider/_info")}));
  ASSERT_TRUE(response.has_value()) << response.error().to_string();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->url, url("/provider/_info"));
  EXPECT_THAT(find_header(response->headers, "content-type"),
              ::testing::Optional(HasSubstr("application/json")));
  // The status is checked first, because reading the body takes the response by move.
  EXPECT_TRUE(check_response_status(*response).has_value());
  auto text = run(get_response_body_text(std::move(*response)));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, vimo::testing::kProviderInfo);
}

TEST_F(HttpClientTest, SendsIdentityLanguageCallerHeadersAndQuery) {
  auto c = client();
  // A space is not allowed in a header name, and a CR LF in a value would begin a second header
  // line, here X-Evil. Both entries are left out while the rest of the request still goes through.
  RawRequest request{
      .method = Method::kPost,
      .url = url("/echo"),
      .query_params = std::vector<std::string>{"q=a=b", "flag", "s=hello world"},
      .headers = HeaderList{{"X-API-TOKEN", "secret"},
                            {"Bad Name", "dropped"},
                            {"X-Injected", "a\r\nX-Evil: 1"},
                            {"x-app-lang", "zh_CN"},
                            {"X-Custom", "kept"}},
      .body = std::string(R"({"k":1})"),
  };
  auto text = run([&]() -> Task<HttpResult<std::string>> {
    auto response = co_await send_raw_request(*c, "en_US", std::move(request));
    if (!response) co_return std::unexpected(std::move(response).error());
    co_return co_await get_response_body_text(std::move(*response));
  }());
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  auto echo = json::parse(*text);
  ASSERT_TRUE(echo.has_value());
  const json::Object& e = echo->as_object();
  EXPECT_EQ(e.find("method")->as_string(), "POST");
  EXPECT_EQ(e.find("body")->as_string(), R"({"k":1})");
  const json::Object& headers = e.find("headers")->as_object();
  // Matches names without regard to case. The marker for a missing header keeps it apart from a
  // header sent with an empty value.
  auto header = [&](std::string_view name) -> std::string {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v.as_string();
    }
    return "<absent>";
  };
  EXPECT_EQ(header("X-OS-NAME"), "linux");
  EXPECT_EQ(header("X-APP-NAME"), "vimo-app");
  EXPECT_EQ(header("X-APP-VER"), "0.10.0-2619");
  EXPECT_NE(header("X-OS-VER"), "<absent>");
  EXPECT_NE(header("X-OS-ARCH"), "<absent>");
  EXPECT_EQ(header("X-APP-LANG"), "zh_CN");  // the caller's value replaces ours
  EXPECT_EQ(header("X-API-TOKEN"), "secret");
  EXPECT_EQ(header("X-Custom"), "kept");
  EXPECT_EQ(header("Bad Name"), "<absent>");
  EXPECT_EQ(header("X-Injected"), "<absent>");
  EXPECT_EQ(header("X-Evil"), "<absent>");
  // A parameter is split at its first equals sign, so q=a=b becomes q with the value a=b. The
  // entry flag has no equals sign and is dropped, which leaves two pairs.
  EXPECT_EQ(json::to_compact(*e.find("query")), R"([["q","a=b"],["s","hello world"]])");
}

TEST_F(HttpClientTest, LogsNameTheTokenHeaderButNeverItsValue) {
  vimo::testing::TempDir dir;
  std::filesystem::path log = dir.path() / "http.log";
  int fd = ::open(log.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  log::install_logger(*log::parse_log_filter("vimo_lib=trace"), false, fd);
  auto c = client();
  RawRequest request{.method = Method::kPost,
                     .url = url("/echo"),
                     .headers = HeaderList{{"x-api-token", "s3cret-token"}},
                     .body = std::string("private body")};
  auto text = run([&]() -> Task<HttpResult<std::string>> {
    auto response = co_await send_raw_request(*c, "en_US", std::move(request));
    if (!response) co_return std::unexpected(std::move(response).error());
    co_return co_await get_response_body_text(std::move(*response));  // echoes both back
  }());
  ASSERT_TRUE(text.has_value());
  // The logger must be moved off fd before the descriptor is closed; otherwise later lines would
  // go to a closed descriptor or to whatever file reuses its number.
  log::install_logger(*log::parse_log_filter("vimo_lib=trace"), false, -1);
  ::close(fd);
  std::ifstream in(log);
  std::stringstream lines;
  lines << in.rdbuf();
  EXPECT_THAT(lines.str(), HasSubstr("Sending Request: " + url("/echo")));
  EXPECT_THAT(lines.str(), HasSubstr("\"x-api-token\""));
  EXPECT_THAT(lines.str(), ::testing::Not(HasSubstr("s3cret-token")));
  EXPECT_THAT(lines.str(), ::testing::Not(HasSubstr("private body")));
}

TEST_F(HttpClientTest, FailedStatusesBecomeRequestFailed) {
  auto c = client();
  // A reply without a body is expected as nullopt, not as an empty string. A body such as oops is
  // kept as raw text only; api_error marks the case that is also parsed as a server error.
  struct Case {
    std::string path;
    std::uint16_t status;
    std::optional<std::string> body;
    bool api_error;
  } cases[] = {
      {"/reply?status=404", 404, std::nullopt, false},
      {"/reply?status=500&body=oops", 500, "oops", false},
      {"/reply?status=401&body=%7B%22error%22%3A%7B%22type%22%3A%22unauthorized%22%7D%2C%22status%"
       "22%3A401%7D",
       401, R"({"error":{"type":"unauthorized"},"status":401})", true},
  };
  for (const auto& k : cases) {
    auto text = get_text(*c, k.path);
    ASSERT_FALSE(text.has_value()) << k.path;
    const auto* failed = std::get_if<http_error::RequestFailed>(&text.error());
    ASSERT_NE(failed, nullptr) << text.error().to_string();
    EXPECT_EQ(failed->status, k.status);
    EXPECT_EQ(failed->error_response_body_str, k.body);
    EXPECT_EQ(failed->vimo_server_api_error_response_body.has_value(), k.api_error) << k.path;
  }

  // A 3xx that is not followed and a 204 are texts, but only 200 and 201 pass the check.
  auto response = run(send_raw_request(*c, "en_US", {.url = url("/reply?status=204")}));
  ASSERT_TRUE(response.has_value());
  // This check is stricter than the body reader: 204 fails here, yet the same response then reads
  // as an empty text.
  auto check = check_response_status(*response);
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error(), "Response of request [" + url("/reply?status=204") +
                               "] status code failed: status code [204 No Content], which is "
                               "not in the 'allow' list [\"200 OK\", \"201 Created\"]");
  EXPECT_EQ(run(get_response_body_text(std::move(*response))), std::string());

  // The failure switch of the fake server.
  server_.fail_path("/provider/_info", 503, R"({"status":503})");
  auto failed = get_text(*c, "/provider/_info");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().status(), 503);
  server_.clear_failures();
  EXPECT_TRUE(get_text(*c, "/provider/_info").has_value());
}

TEST_F(HttpClientTest, DecodesByCharset) {
  auto c = client();
  // The label iso-8859-1 is decoded as windows-1252, where byte 80 is the euro sign, U+20AC, or E2
  // 82 AC in UTF-8.
  EXPECT_EQ(get_text(*c, "/reply?hex=80&charset=iso-8859-1"), "\xE2\x82\xAC");
  // EF BB BF is the UTF-8 byte order mark and is stripped; 68 69 are the letters hi.
  EXPECT_EQ(get_text(*c, "/reply?hex=efbbbf6869&type=text/plain"), "hi");
  // FF cannot occur in UTF-8, so it becomes the replacement character U+FFFD (EF BF BD) instead of
  // failing the read.
  EXPECT_EQ(get_text(*c, "/reply?hex=61ff&charset=utf-8"), "a\xEF\xBF\xBD");
}

TEST_F(HttpClientTest, StreamsTheBodyPieceByPiece) {
  auto c = client();
  auto pieces = run([&]() -> Task<BodyResult<std::vector<std::string>>> {
    HttpRequest request{.url = url("/stream?chunks=4&delay_ms=30")};
    auto response = co_await c->send(std::move(request));
    EXPECT_TRUE(response.has_value());
    std::vector<std::string> got;
    for (;;) {
      // next() has three outcomes: an error, an empty optional at the end of the body, or a piece.
      // The outer result has to be tested before the inner optional.
      auto piece = co_await response->body.next();
      if (!piece) co_return std::unexpected(piece.error());
      if (!*piece) co_return got;
      got.push_back(std::move(**piece));
    }
  }());
  ASSERT_TRUE(pieces.has_value()) << pieces.error().message;
  // Neighbouring chunks may arrive joined, so this is a lower bound and not the four chunks sent.
  EXPECT_GE(pieces->size(), 2u);  // delivered as it came, not at the end
  std::string all;
  for (const auto& p : *pieces) all += p;
  EXPECT_EQ(all, "chunk 0\nchunk 1\nchunk 2\nchunk 3\n");
}

TEST_F(HttpClientTest, LargeBodiesArriveWhole) {
  // More than the reader's buffer, so the transfer pauses and resumes.
  auto c = client();
  // Each line is seven bytes plus its digits, so 200000 of them come to 2,488,890 bytes, about 2.5
  // MB.
  auto text = get_text(*c, "/stream?chunks=200000");
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_TRUE(text->starts_with("chunk 0\n"));
  EXPECT_TRUE(text->ends_with("chunk 199999\n"));
}

TEST_F(HttpClientTest, BrokenStreamIsADecodeError) {
  auto c = client();
  auto text = get_text(*c, "/broken");
  ASSERT_FALSE(text.has_value());
  // The failure came while the body was read, so it is not a send error; cause() still carries the
  // transport's own kind.
  ASSERT_TRUE(std::holds_alternative<http_error::DecodeResponseError>(text.error()))
      << text.error().to_string();
  EXPECT_EQ(text.error().cause()->kind, TransportError::Kind::kBrokenReply);
}

TEST_F(HttpClientTest, TimeOutsEndTheRequest) {
  ClientConfig fast;
  fast.read_timeout = std::chrono::milliseconds(200);
  auto c = client(fast);
  // No head in time: the send fails as a time-out.
  auto head = run(c->send({.url = url("/slow?delay_ms=5000")}));
  ASSERT_FALSE(head.has_value());
  EXPECT_TRUE(std::holds_alternative<http_error::ConnectionTimeout>(head.error()))
      << head.error().to_string();
  // The body stalls: reading it fails with a time-out.
  auto body = get_text(*c, "/slow?delay_ms=5000&stage=body");
  ASSERT_FALSE(body.has_value());
  ASSERT_NE(body.error().cause(), nullptr) << body.error().to_string();
  EXPECT_TRUE(body.error().cause()->is_timeout());

  ClientConfig total;
  // The stream would take about 20 s (1000 chunks, 20 ms apart) without a long pause, so it is the
  // total limit that ends it, in the middle of the body.
  total.total_timeout = std::chrono::milliseconds(300);
  auto t = client(total);
  auto steady = get_text(*t, "/stream?chunks=1000&delay_ms=20");
  ASSERT_FALSE(steady.has_value());
  ASSERT_NE(steady.error().cause(), nullptr) << steady.error().to_string();
  EXPECT_TRUE(steady.error().cause()->is_timeout());
}

TEST_F(HttpClientTest, AnUnboundedRequestKeepsOnlyTheConnectAndIdleTimeOuts) {
  ClientConfig config;
  config.total_timeout = std::chrono::milliseconds(300);
  config.read_timeout = std::chrono::milliseconds(2000);
  auto c = client(config);
  // Uses whatever client c points to at the time of the call, because c is captured by reference;
  // the replacement further down relies on that.
  auto read = [&](std::string path, bool unbounded) {
    return run([&]() -> Task<HttpResult<std::string>> {
      RawRequest request{.url = url(path)};
      request.unbounded = unbounded;
      auto response = co_await send_raw_request(*c, "en_US", std::move(request));
      if (!response) co_return std::unexpected(std::move(response).error());
      co_return co_await get_response_body_text(std::move(*response));
    }());
  };
  // About a second of steady progress: past the total limit, never idle.
  const std::string steady = "/stream?chunks=25&delay_ms=40";
  // The bounded run is the control: 25 chunks at 40 ms take about 1000 ms, over the 300 ms total
  // limit but under the 2000 ms idle limit, so the same stream is cut without the flag.
  EXPECT_FALSE(read(steady, false).has_value());
  auto long_one = read(steady, true);
  ASSERT_TRUE(long_one.has_value()) << long_one.error().to_string();
  EXPECT_THAT(*long_one, HasSubstr("chunk 24\n"));

  config.read_timeout = std::chrono::milliseconds(200);
  c = client(config);
  auto idle = read("/slow?delay_ms=5000&stage=body", true);
  ASSERT_FALSE(idle.has_value());
  ASSERT_NE(idle.error().cause(), nullptr) << idle.error().to_string();
  EXPECT_TRUE(idle.error().cause()->is_timeout());
}

TEST_F(HttpClientTest, CancellationAbortsTheTransfer) {
  using namespace asio::experimental::awaitable_operators;
  auto c = client();
  // Races a request against a 100 ms timer and tells whether the timer won. The request side
  // returns true even when it failed, so a request that ends early for whatever reason makes the
  // test fail.
  auto timer_wins = [&](std::string path, bool read_body) -> Task<bool> {
    auto request = [&]() -> Task<bool> {
      HttpRequest request{.url = url(path)};
      auto response = co_await c->send(std::move(request));
      if (response && read_body) (void)co_await response->body.read_all();
      co_return true;
    };
    auto timeout = [&]() -> Task<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
      co_await timer.async_wait(asio::use_awaitable);
    };
    // The operator cancels the slower side and then waits until it has really ended, so a transfer
    // that ignored cancellation would hold the test up here. Index 1 is the timer.
    auto result = co_await (request() || timeout());
    co_return result.index() == 1;
  };
  EXPECT_TRUE(run(timer_wins("/slow?delay_ms=10000", false)));
  EXPECT_TRUE(run(timer_wins("/stream?chunks=1000&delay_ms=50", true)));
  // The client still works afterwards.
  EXPECT_TRUE(get_text(*c, "/provider/_info").has_value());
}

TEST_F(HttpClientTest, DroppingAnUnreadBodyAbortsTheTransfer) {
  auto c = client();
  for (int i = 0; i < 3; ++i) {
    // send() returns with the head, long before the 50 s stream is over, and response goes out of
    // scope at the end of each pass.
    auto response = run(c->send({.url = url("/stream?chunks=1000&delay_ms=50")}));
    ASSERT_TRUE(response.has_value());
  }  // each reply dropped here, mid-stream
  EXPECT_TRUE(get_text(*c, "/provider/_info").has_value());
}

TEST_F(HttpClientTest, TransportFailuresAreSendErrors) {
  auto c = client();
  // A server that was started and stopped leaves an address with no listener, so no fixed port
  // number is needed.
  FakeServer gone;
  ASSERT_TRUE(gone.start());
  std::string dead = gone.base_url() + "/provider/_info";
  gone.stop();
  auto refused = run(c->send({.url = dead}));
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(std::holds_alternative<http_error::SendError>(refused.error()));
  EXPECT_EQ(refused.error().cause()->kind, TransportError::Kind::kConnect);

  // One text that is no URL and two schemes other than HTTP: each is reported as an invalid URL,
  // which callers can tell from a server they cannot reach.
  for (std::string bad : {"not a url", "file:///etc/passwd", "ftp://127.0.0.1/"}) {
    auto invalid = run(c->send({.url = bad}));
    ASSERT_FALSE(invalid.has_value()) << bad;
    ASSERT_TRUE(std::holds_alternative<http_error::SendError>(invalid.error())) << bad;
    EXPECT_EQ(invalid.error().cause()->kind, TransportError::Kind::kInvalidUrl) << bad;
  }
}

TEST_F(HttpClientTest, UploadsMultipartForms) {
  auto c = client();
  RawRequest request{.method = Method::kPost, .url = url("/echo")};
  // The parts go into form while body stays unset. The server must count 3000 bytes for the file
  // part.
  request.form = std::vector<FormPart>{
      {.name = "files",
       .content = std::string(3000, 'x'),
       .file_name = "a.txt",
       .content_type = "text/plain"},
      {.name = "note", .content = std::string("hello")},
  };
  auto text = run([&]() -> Task<HttpResult<std::string>> {
    auto response = co_await send_raw_request(*c, "en_US", std::move(request));
    if (!response) co_return std::unexpected(std::move(response).error());
    co_return co_await get_response_body_text(std::move(*response));
  }());
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_THAT(
      *text,
      HasSubstr(R"({"name":"files","filename":"a.txt","content_type":"text/plain","size":3000})"));
  EXPECT_THAT(*text, HasSubstr(R"("name":"note")"));
}

TEST_F(HttpClientTest, SharedClientFollowsTheCertificateSetting) {
  settings::MemoryKvStores stores;
  SharedHttpClient shared(stores);
  auto first = shared.current();
  EXPECT_FALSE(first->config().allow_self_signed);
  EXPECT_EQ(first->config().read_timeout, std::chrono::seconds(60));
  EXPECT_EQ(first->config().connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(first->config().total_timeout, std::chrono::seconds(300));
  // The first use wrote the default.
  auto store = stores.open(settings::kSettingsStore);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ((*store)->get(settings::kAllowSelfSignatureKey), json::Value(false));

  settings::HttpClientHook& hook = shared;
  ASSERT_TRUE(settings::set_allow_self_signature(stores, hook, true).has_value());
  auto rebuilt = shared.current();
  // first still holds the old client, so its address cannot have been reused; the pointers differ
  // only if a new client was built.
  EXPECT_NE(rebuilt, first);
  EXPECT_TRUE(rebuilt->config().allow_self_signed);
  EXPECT_FALSE(first->config().allow_self_signed);  // requests under way keep theirs
  // The shared client is itself an HttpClient, so callers can keep using it across a change of the
  // setting.
  EXPECT_TRUE(get_text(shared, "/provider/_info").has_value());
}

}  // namespace
}  // namespace vimo::http
