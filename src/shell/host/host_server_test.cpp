#include "src/shell/host/host_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "lib/json/reader.h"
#include "src/autostart/xdg_autostart.h"
#include "src/lib/dispatch/dispatcher.h"
#include "src/settings/memory_kv_store.h"
#include "src/shell/host/recording_window_host.h"

namespace vimo::shell {
namespace {

using ::testing::HasSubstr;

// The real core on a port the system picks, with the interface built into the program.
class HostServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.set_bridge(&bridge_);
    auto port = server_.start(0);
    ASSERT_TRUE(port.has_value()) << port.error();
    port_ = *port;
  }
  httplib::Client client() { return httplib::Client("127.0.0.1", port_); }
  httplib::Headers token_header() { return {{"X-Vimo-Token", server_.token()}}; }

  runtime::Runtime runtime_{2, 1};
  runtime::LoopMainThread main_;
  HostServer server_{embedded_interface_files(), make_bridge_token()};
  search::SearchSourceRegistry search_sources_;
  settings::MemoryKvStores stores_;
  settings::NoHttpClient http_client_;
  search::NoServers servers_;
  RecordingWindowHost windows_;
  std::atomic<bool> selection_enabled_{false};
  setup::AppLang app_lang_;
  autostart::XdgAutostart autostart_{"/nonexistent/vimo"};
  setup::SetupGuard setup_;
  AppContext app_{runtime_, main_,        server_,  windows_,  selection_enabled_, search_sources_,
                  stores_,  http_client_, servers_, app_lang_, autostart_,         setup_};
  dispatch::Dispatcher dispatcher_{app_};
  Bridge bridge_{main_, dispatcher_};
  uint16_t port_ = 0;
};

TEST_F(HostServerTest, ServesThePageForRoutes) {
  auto res = client().Get("/ui/settings?x=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
  EXPECT_THAT(res->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'self'"));
}

TEST_F(HostServerTest, CommandsNeedTheTokenAndOurOwnOrigin) {
  const std::string body = R"({"id": 7, "cmd": "app_log_dir", "args": {}})";
  auto c = client();
  auto res = c.Post("/__vimo/invoke", body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);

  httplib::Headers wrong = {{"X-Vimo-Token", std::string(server_.token().size(), '0')}};
  EXPECT_EQ(c.Post("/__vimo/invoke", wrong, body, "application/json")->status, 403);

  httplib::Headers foreign = token_header();
  foreign.emplace("Origin", "http://example.com");
  EXPECT_EQ(c.Post("/__vimo/invoke", foreign, body, "application/json")->status, 403);

  httplib::Headers rebound = token_header();
  rebound.emplace("Host", "attacker.example:" + std::to_string(port_));
  EXPECT_EQ(c.Get("/ui", rebound)->status, 403);

  res = c.Post("/__vimo/invoke", token_header(), body, "application/json");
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

TEST_F(HostServerTest, EventsRaisedBeforeListeningAreDelivered) {
  server_.emit("show-vimo", json::Value(nullptr));
  auto c = client();
  EXPECT_EQ(c.Get("/__vimo/events?token=wrong")->status, 403);
  std::string received;
  c.Get(("/__vimo/events?token=" + server_.token()).c_str(), [&](const char* data, size_t size) {
    received.append(data, size);
    return received.find("\n\n") == std::string::npos;  // stop after one message
  });
  EXPECT_EQ(received, "data: {\"event\":\"show-vimo\",\"payload\":null}\n\n");
}

}  // namespace
}  // namespace vimo::shell
