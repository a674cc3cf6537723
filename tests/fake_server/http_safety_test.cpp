// What the HTTP client keeps from a server: credentials never follow a redirect to another
// origin, the certificate exception reaches only the requests marked for it, and reply
// bodies and streamed lines have size limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>

#include "lib/json/value.h"
#include "src/common/http/curl_client.h"
#include "src/common/http/requests.h"
#include "tests/fake_server/fake_server.h"

namespace vimo::http {
namespace {

namespace asio = boost::asio;
using ::testing::HasSubstr;
using vimo::testing::bypass_proxy_for_loopback;
using vimo::testing::CannedReply;
using vimo::testing::FakeServer;
using vimo::testing::Tls;

// Two servers on the loopback address give two origins that differ only in their port: server_
// issues the redirects, which lead back to itself or to other_.
class HttpSafetyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bypass_proxy_for_loopback();
  }
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(other_.start());
  }
  // Once the pool is joined, no coroutine can still use the engine. The servers are declared first
  // and so are destroyed last.
  void TearDown() override {
    pool_.join();
    engine_.reset();
  }

  template <class T>
  T run(Task<T> task) {
    return asio::co_spawn(pool_, std::move(task), asio::use_future).get();
  }

  // Sends `request` and reads the reply text.
  HttpResult<std::string> fetch(HttpClient& client, RawRequest request) {
    // run() waits for the coroutine, so the captured references, request among them, stay valid
    // throughout.
    return run([&]() -> Task<HttpResult<std::string>> {
      auto response = co_await send_raw_request(client, "en_US", std::move(request));
      if (!response) co_return std::unexpected(std::move(response).error());
      co_return co_await get_response_body_text(std::move(*response));
    }());
  }

  std::shared_ptr<CurlHttpClient> client(bool allow_self_signed = false) {
    ClientConfig config;
    config.allow_self_signed = allow_self_signed;
    return std::make_shared<CurlHttpClient>(engine_, config);
  }

  FakeServer server_;
  FakeServer other_;
  std::shared_ptr<detail::CurlEngine> engine_ = start_curl_engine();
  asio::thread_pool pool_{2};
};

TEST_F(HttpSafetyTest, CredentialsStayWithTheirOrigin) {
  // Both methods get an answer on both servers, because a redirect can turn a POST into a GET.
  server_.reply("GET", "/target", {.body = "same"});
  server_.reply("POST", "/target", {.body = "same"});
  other_.reply("GET", "/target", {.body = "other"});
  other_.reply("POST", "/target", {.body = "other"});
  struct Case {
    // token_kept stands for both credential headers and is true exactly in the rows that land on
    // server_. body_kept is true only for 307 and 308, which repeat the POST; 302 and 303 turn it
    // into a GET without a body.
    std::string to;
    int status;
    Method method;
    FakeServer* lands_on;
    bool token_kept;
    std::string method_seen;
    bool body_kept;
  };
  const Case cases[] = {
      {server_.base_url() + "/target", 302, Method::kGet, &server_, true, "GET", false},
      {"/target", 301, Method::kGet, &server_, true, "GET", false},
      {other_.base_url() + "/target", 302, Method::kGet, &other_, false, "GET", false},
      {other_.base_url() + "/target", 307, Method::kPost, &other_, false, "POST", true},
      {other_.base_url() + "/target", 303, Method::kPost, &other_, false, "GET", false},
      {server_.base_url() + "/target", 308, Method::kPost, &server_, true, "POST", true},
      {server_.base_url() + "/target", 302, Method::kPost, &server_, true, "GET", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to + " " + std::to_string(c.status));
    // The servers keep their records from row to row, so the count is taken before the request.
    std::size_t before = c.lands_on->recorded().size();
    RawRequest request{
        .method = c.method,
        .url = server_.base_url() + "/redirect",
        .query_params =
            std::vector<std::string>{"to=" + c.to, "status=" + std::to_string(c.status)},
        .headers = HeaderList{{"X-API-TOKEN", "secret-token"},
                              {"Authorization", "Bearer x"},
                              {"X-Other", "kept"}},
    };
    if (c.method == Method::kPost) request.body = "payload";
    auto text = fetch(*client(), std::move(request));
    ASSERT_TRUE(text.has_value()) << text.error().to_string();
    EXPECT_EQ(*text, c.lands_on == &server_ ? "same" : "other");
    auto recorded = c.lands_on->recorded();
    // One new record is expected even where server_ is both source and target: the /redirect hop
    // is not recorded, so back() is the request that reached /target.
    ASSERT_EQ(recorded.size(), before + 1);
    const auto& seen = recorded.back();
    EXPECT_EQ(seen.method, c.method_seen);
    // Recorded header names are in lower case. X-Other must arrive in every row, which shows that
    // the credentials are withheld and not all of the caller's headers.
    EXPECT_EQ(seen.headers.contains("x-api-token"), c.token_kept);
    EXPECT_EQ(seen.headers.contains("authorization"), c.token_kept);
    EXPECT_EQ(seen.headers.at("x-other"), "kept");
    EXPECT_EQ(seen.body, c.body_kept ? "payload" : "");
  }
}

TEST_F(HttpSafetyTest, RedirectsEndAfterTenHopsAndOnlyOverHttp) {
  // With no target given, the path keeps redirecting until the client gives up. The outer text is
  // a general one; the reason is in cause().
  auto loop = fetch(*client(), {.url = server_.base_url() + "/redirect"});
  ASSERT_FALSE(loop.has_value());
  EXPECT_THAT(loop.error().to_string(), "failed to send HTTP request");
  EXPECT_THAT(loop.error().cause()->message, HasSubstr("redirects"));

  auto file = fetch(*client(), {.url = server_.base_url() + "/redirect?to=file:///etc/passwd"});
  ASSERT_FALSE(file.has_value());
  ASSERT_NE(file.error().cause(), nullptr);
  // The refused scheme in the redirect target is reported with the same kind as an invalid URL
  // passed in by a caller.
  EXPECT_EQ(file.error().cause()->kind, TransportError::Kind::kInvalidUrl);
}

TEST(HttpSelfSigned, TheExceptionReachesOnlyMarkedRequestsWhenAllowed) {
  bypass_proxy_for_loopback();
  FakeServer tls(Tls::kSelfSigned);
  ASSERT_TRUE(tls.start());
  tls.reply("GET", "/info", {.body = "hello"});
  auto engine = start_curl_engine();
  asio::thread_pool pool(1);
  struct Case {
    bool allowed;
    bool marked;
    bool ok;
  };
  // The four rows are the whole truth table: the certificate is accepted only when the setting and
  // the mark are both true. The accepted row comes last, so no refused row could have reused a
  // connection accepted earlier, although all four share one engine.
  for (Case c : {Case{false, false, false}, Case{false, true, false}, Case{true, false, false},
                 Case{true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "allowed " << c.allowed << " marked " << c.marked);
    ClientConfig config;
    config.allow_self_signed = c.allowed;
    CurlHttpClient client(engine, config);
    RawRequest request{.url = tls.base_url() + "/info", .may_accept_self_signed = c.marked};
    auto text = asio::co_spawn(
                    pool,
                    [&]() -> Task<HttpResult<std::string>> {
                      auto response = co_await send_raw_request(client, "en_US", request);
                      if (!response) co_return std::unexpected(std::move(response).error());
                      co_return co_await get_response_body_text(std::move(*response));
                    }(),
                    asio::use_future)
                    .get();
    ASSERT_EQ(text.has_value(), c.ok) << (text ? *text : text.error().to_string());
    if (!c.ok) {
      ASSERT_NE(text.error().cause(), nullptr);
      // The kind has to be checked as well, since a connection that failed for another reason
      // would also give no text.
      EXPECT_EQ(text.error().cause()->kind, TransportError::Kind::kTls);
    }
  }
  pool.join();
}

TEST_F(HttpSafetyTest, BodiesAndLinesHaveSizeLimits) {
  server_.reply("GET", "/big", {.body = std::string(5000, 'x'), .content_type = "text/plain"});
  server_.reply(
      "GET", "/lines",
      {.body = "short\n" + std::string(3000, 'y') + "\nlast", .content_type = "text/plain"});
  auto c = client();
  auto read = [&](std::string path, std::size_t limit) {
    return run([&]() -> Task<BodyResult<std::string>> {
      RawRequest request{.url = server_.base_url() + path};
      auto response = co_await send_raw_request(*c, "en_US", std::move(request));
      // The coroutine's error type is that of body reads, so a failed send is passed on as a text,
      // which then fails the checks below.
      if (!response) co_return std::string("send failed");
      co_return co_await response->body.read_all(limit);
    }());
  };
  // The limit is inclusive: 5000 bytes pass a limit of 5000 and fail one of 4999.
  EXPECT_EQ(read("/big", 5000)->size(), 5000u);
  auto too_big = read("/big", 4999);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().kind, TransportError::Kind::kTooLarge);
  EXPECT_EQ(too_big.error().message, "the reply body is larger than the limit of 4999 bytes");

  // Collects the lines read under one limit. An error becomes the last entry and ends the reading;
  // an empty optional marks the end of the body.
  auto lines = [&](std::size_t max_line) {
    return run([&]() -> Task<std::vector<std::string>> {
      RawRequest request{.url = server_.base_url() + "/lines"};
      auto response = co_await send_raw_request(*c, "en_US", std::move(request));
      std::vector<std::string> out;
      if (!response) co_return out;
      LineReader reader(response->body, max_line);
      for (;;) {
        auto line = co_await reader.next_line();
        if (!line) {
          out.push_back("error: " + line.error().message);
          co_return out;
        }
        if (!*line) co_return out;
        // Lines of more than ten bytes are listed by their length, newline included, so the 3000
        // letters show up as 3001.
        out.push_back(line->value().size() > 10 ? std::to_string(line->value().size())
                                                : std::move(**line));
      }
    }());
  };
  // The newline does not count towards the limit, as the line of 3001 bytes passes a limit of
  // 3000. The last line arrives although no newline ends it.
  EXPECT_THAT(lines(3000), ::testing::ElementsAre("short\n", "3001", "last"));
  // Reading stops at the error, so the last line is missing here.
  EXPECT_THAT(lines(2999),
              ::testing::ElementsAre(
                  "short\n", "error: a line of the reply is longer than the limit of 2999 bytes"));
}

}  // namespace
}  // namespace vimo::http
