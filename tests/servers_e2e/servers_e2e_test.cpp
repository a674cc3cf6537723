// A server's whole life through the command bridge, as the interface lives it: the core of
// `vimo-host` (its services, the loopback bridge on 127.0.0.1, the recording shell) in this
// process, the fake server as the remote server, the real Secret Service of a private
// keyring (run under tests/secret/with_keyring.sh, which also points the data folders at a
// temporary folder).
//
// Add a server, sign in through the browser and the `vimo:` link it ends in, search (its
// documents merged with the calculator's hit), switch it off (its hits go), take it
// offline (the heartbeat, here every 200 ms, takes it out of the search), remove it (its
// token leaves the Secret Service). The log never holds the sign-in code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/dispatch/dispatcher.h"
#include "src/lib/core_services.h"
#include "src/os/opener/recording_opener.h"
#include "src/os/secret/secret_service_store.h"
#include "src/ports/recording_window_host.h"
#include "src/server/heartbeat.h"
#include "src/server/server_store.h"
#include "src/shell/bridge/bridge.h"
#include "src/shell/host/host_server.h"
#include "src/shell/host/memory_autostart.h"
#include "src/shell/host/recording_shell.h"
#include "src/util/logging/logging.h"
#include "tests/fake_server/fake_server.h"

namespace vimo {
namespace {

using testing::bypass_proxy_for_loopback;
using testing::FakeServer;
using ::testing::HasSubstr;
using ::testing::Not;

// The info reply of a server that is not public and signs in at `sso`.
std::string info_reply(const std::string& sso) {
  return R"({"name":"Team Server","endpoint":"","provider":{"name":"Team","icon":"","website":"","eula":"","privacy_policy":"","banner":"","description":""},"version":{"number":"1.0.0"},"updated":"","public":false,"auth_provider":{"sso":{"url":")" +
         sso + R"("}}})";
}

constexpr std::string_view kSearchReply =
    R"({"hits":{"total":{"value":2,"relation":"eq"},"hits":[{"_score":0.9,"_source":{"id":"doc-1","title":"Quarterly plan","url":"https://example.org/plan"}},{"_score":0.5,"_source":{"id":"doc-2","title":"Team notes","url":"https://example.org/notes"}}]}})";

// The value of `key` in the query of `link`; the test's links need no decoding.
std::string query_value(const std::string& link, const std::string& key) {
  std::size_t at = link.find(key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 1;
  return link.substr(at, link.find('&', at) - at);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program's log file and the one rotated before it.
std::string program_log() {
  std::optional<std::filesystem::path> logs = log::find_log_dir();
  if (!logs) return {};
  std::filesystem::path file = log::log_file_path(*logs);
  return read_file(file) + read_file(log::rotated_log_path(file));
}

class ServersEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    bypass_proxy_for_loopback();
    // The browser's side of the sign-in: the server's page sends it on to the program.
    remote_.routes([](httplib::Server& s) {
      s.Get("/sso/", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location",
                       "vimo://oauth_callback?request_id=" + req.get_param_value("request_id") +
                           "&code=c0de-" + req.get_param_value("provider"));
      });
    });
    ASSERT_TRUE(remote_.start());
    ASSERT_TRUE(builtin_.start());
    remote_.fail_path("/provider/_info", 200, info_reply(remote_.base_url() + "/sso"));
    remote_.reply("GET", "/account/profile",
                  {.body = R"({"id":"u1","name":"Ann","email":"ann@example.org"})"});
    remote_.reply("GET", "/query/_search", {.body = std::string(kSearchReply)});

    log::init_logging();
    core_ = std::make_unique<CoreServices>();
    // The built-in server answers here, not on the internet.
    server::Server builtin = server::default_server();
    builtin.endpoint = builtin_.base_url();
    core_->servers.store.save_server(builtin);
    ASSERT_TRUE(core_->servers.store.persist_servers().has_value());
    core_->servers.heartbeat->set_period(std::chrono::milliseconds(200));

    host_ = std::make_unique<shell::HostServer>(shell::embedded_interface_files(),
                                                shell::make_bridge_token());
    hotkeys_ = std::make_unique<shortcut::HotkeyRegistry>(recording_);
    main_window_ = std::make_unique<shortcut::MainWindow>(recording_, *host_);
    dispatcher_ = std::make_unique<dispatch::Dispatcher>(
        core_->runtime, core_->command_table({main_thread_, *host_, windows_, autostart_, &opener_,
                                              hotkeys_.get(), main_window_.get(), &recording_}));
    bridge_ = std::make_unique<shell::Bridge>(main_thread_, *dispatcher_);
    host_->set_bridge(bridge_.get());
    auto port = host_->start(0);
    ASSERT_TRUE(port.has_value()) << port.error();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
    client_->set_read_timeout(30, 0);
  }

  void TearDown() override {
    if (host_) host_->stop();
    main_thread_.stop();
    if (core_) core_->runtime.shutdown();
  }

  // One command through the bridge: {"ok": ..., "value" or "error": ...}.
  json::Value call(std::string_view cmd, json::Value args) {
    json::Value request =
        json::Object{{"id", ++id_}, {"cmd", std::string(cmd)}, {"args", std::move(args)}};
    httplib::Result res = client_->Post("/__vimo/invoke", {{"X-Vimo-Token", host_->token()}},
                                        json::to_compact(request), "application/json");
    EXPECT_TRUE(res && res->status == 200) << cmd;
    if (!res) return json::Value();
    return json::parse(res->body).value();
  }
  // The value of a command that must succeed.
  json::Value ok(std::string_view cmd, json::Value args) {
    json::Value reply = call(cmd, std::move(args));
    EXPECT_TRUE(reply.as_object().find("ok")->as_bool()) << cmd << ": " << json::to_compact(reply);
    const json::Value* value = reply.as_object().find("value");
    return value != nullptr ? *value : json::Value();
  }
  std::string error_of(std::string_view cmd, json::Value args) {
    json::Value reply = call(cmd, std::move(args));
    EXPECT_FALSE(reply.as_object().find("ok")->as_bool()) << cmd;
    const json::Value* error = reply.as_object().find("error");
    return error != nullptr ? json::to_compact(*error) : "";
  }

  // The ids of the documents a search for `query` finds, with the type of their source.
  std::vector<std::pair<std::string, std::string>> search(std::string_view query,
                                                          json::Object extra = {}) {
    json::Object strings{{"query", std::string(query)}};
    for (json::Member& m : extra) strings.insert_or_assign(m.key, std::move(m.value));
    json::Value reply = ok("query_vimo_fusion", json::Object{{"from", 0},
                                                             {"size", 10},
                                                             {"queryTimeout", 3000},
                                                             {"queryStrings", std::move(strings)}});
    std::vector<std::pair<std::string, std::string>> found;
    for (const json::Value& hit : reply.as_object().find("hits")->as_array()) {
      const json::Object& h = hit.as_object();
      found.emplace_back(h.find("document")->as_object().find("id")->as_string(),
                         h.find("source")->as_object().find("type")->as_string());
    }
    return found;
  }

  std::string stored_tokens() {
    os::SecretServiceStore keyring;
    auto tokens = keyring.read(server::kTokensSecretName);
    EXPECT_TRUE(tokens.has_value());
    return tokens && *tokens ? **tokens : "";
  }

  FakeServer remote_;
  FakeServer builtin_;
  runtime::LoopMainThread main_thread_;
  std::unique_ptr<CoreServices> core_;
  std::unique_ptr<shell::HostServer> host_;
  RecordingWindowHost windows_;
  shell::MemoryAutostart autostart_;
  shell::RecordingShell recording_;
  std::unique_ptr<shortcut::HotkeyRegistry> hotkeys_;
  std::unique_ptr<shortcut::MainWindow> main_window_;
  os::RecordingOpener opener_;
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
  std::unique_ptr<shell::Bridge> bridge_;
  std::unique_ptr<httplib::Client> client_;
  int id_ = 0;
};

TEST_F(ServersEndToEnd, AddSignInSearchSwitchOffGoOfflineRemove) {
  EXPECT_TRUE(ok("backend_setup", json::Object{{"appLang", "en"}}).is_null());

  // Add: not public, so nothing of it is searched before sign-in.
  json::Value added = ok("add_vimo_server", json::Object{{"endpoint", remote_.base_url()}});
  const std::string id = added.as_object().find("id")->as_string();
  EXPECT_FALSE(added.as_object().find("available")->as_bool());
  const json::Object by_id{{"id", id}};
  const json::Object by_server{{"serverId", id}};

  // Sign in: the program starts it, the browser ends at the `vimo:` link.
  json::Value started = ok("start_sso_sign_in", by_server);
  const std::string request = started.as_object().find("requestId")->as_string();
  const std::string page = started.as_object().find("url")->as_string();
  ASSERT_THAT(page, ::testing::StartsWith(remote_.base_url() + "/sso/?provider=" + id));
  httplib::Client browser(remote_.base_url());
  httplib::Result redirect = browser.Get(page.substr(remote_.base_url().size()));
  ASSERT_TRUE(redirect && redirect->status == 302);
  const std::string link = redirect->get_header_value("Location");
  ASSERT_THAT(link, ::testing::StartsWith("vimo://oauth_callback?"));
  const std::string code = query_value(link, "code");
  EXPECT_EQ(query_value(link, "request_id"), request);

  // A link this program did not start is refused before anything is stored.
  EXPECT_THAT(
      error_of("handle_sso_callback",
               json::Object{{"serverId", id}, {"requestId", "made-up"}, {"code", "forged"}}),
      HasSubstr("was not started by this program"));
  json::Object callback{{"serverId", id}, {"requestId", request}, {"code", code}};
  EXPECT_TRUE(ok("handle_sso_callback", callback).is_null());
  EXPECT_THAT(error_of("handle_sso_callback", callback), HasSubstr("has been used already"));
  EXPECT_THAT(stored_tokens(), HasSubstr(code));
  // The sign-in was logged, without its code (read now: the log is small and rotates).
  EXPECT_THAT(program_log(), HasSubstr("single sign-on started for server"));
  EXPECT_THAT(program_log(), Not(HasSubstr(code)));
  EXPECT_THAT(stored_tokens(), Not(HasSubstr("forged")));
  EXPECT_EQ(
      json::to_compact(ok("get_user_profiles", by_server)),
      R"({"id":"u1","name":"Ann","email":"ann@example.org","avatar":null,"preferences":null})");
  for (const testing::RecordedRequest& r : remote_.recorded()) {
    if (r.path == "/account/profile") {
      EXPECT_EQ(r.headers.at("x-api-token"), code);
    }
  }

  // Search: the server's documents merged with the calculator's answer.
  using Hit = std::pair<std::string, std::string>;
  std::vector<Hit> found = search("1+2");
  EXPECT_THAT(
      found, ::testing::IsSupersetOf({Hit{"doc-1", "vimo-servers"}, Hit{"doc-2", "vimo-servers"}}));
  EXPECT_THAT(found, ::testing::Contains(::testing::Field(&Hit::second, "local")));

  // Switched off: its hits go, the local ones stay.
  EXPECT_TRUE(ok("disable_server", by_id).is_null());
  found = search("1+2");
  EXPECT_THAT(found, ::testing::Each(::testing::Field(&Hit::second, "local")));
  EXPECT_FALSE(found.empty());
  EXPECT_TRUE(ok("enable_server", by_id).is_null());
  EXPECT_THAT(search("1+2"), ::testing::Contains(Hit{"doc-1", "vimo-servers"}));

  // Offline: its info stops answering; the heartbeat marks it and takes it out of the
  // search, so asking it alone asks nobody.
  remote_.fail_path("/provider/_info", 503, "{}");
  json::Object only_it{{"querysource", id}};
  bool gone = false;
  for (int i = 0; i < 600 && !gone; ++i) {  // polls for up to 60 s
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gone = search("plan", only_it).empty();
  }
  ASSERT_TRUE(gone) << "the heartbeat never took the server out";
  int asked = remote_.requests("/query/_search");
  EXPECT_TRUE(search("plan", only_it).empty());
  EXPECT_EQ(remote_.requests("/query/_search"), asked);
  std::optional<server::Server> marked = core_->servers.store.get_server_by_id(id);
  ASSERT_TRUE(marked.has_value());
  EXPECT_FALSE(marked->available);

  // Back again: the heartbeat registers it once its info answers.
  remote_.fail_path("/provider/_info", 200, info_reply(remote_.base_url() + "/sso"));
  bool back = false;
  for (int i = 0; i < 600 && !back; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    back = !search("plan", only_it).empty();
  }
  EXPECT_TRUE(back) << "the heartbeat never brought the server back";

  // Removed: the token leaves the Secret Service.
  EXPECT_TRUE(ok("remove_vimo_server", by_id).is_null());
  EXPECT_THAT(stored_tokens(), Not(HasSubstr(code)));
  EXPECT_THAT(error_of("refresh_vimo_server_info", by_id), HasSubstr("Server not found."));
  EXPECT_THAT(search("1+2"), ::testing::Each(::testing::Field(&Hit::second, "local")));

  // Nothing of the sign-in code reached the log since either.
  EXPECT_THAT(program_log(), Not(HasSubstr(code)));
}

}  // namespace
}  // namespace vimo
