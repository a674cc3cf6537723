// A chat's life through the command bridge, as the interface lives it: the core's commands
// behind the loopback host (POST for commands, the event stream for reply lines) in this
// process, the fake server as the remote server. Create a chat and receive every line as
// an event in order, continue it, list the history, rename it, delete it; a reply that
// breaks fails its command after the lines already sent; the log keeps no message text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/lib/testing/test_core.h"
#include "src/shell/bridge/bridge.h"
#include "src/shell/host/host_server.h"
#include "src/shell/host/memory_autostart.h"
#include "src/shell/interface_files/interface_files.h"
#include "src/util/logging/logging.h"
#include "tests/assistant_e2e/host_events.h"
#include "tests/fake_server/fake_chat.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vimo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class AssistantEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::bypass_proxy_for_loopback();
    env_.set("HOME", (dir_ / "home").c_str());
    env_.set("XDG_DATA_HOME", (dir_ / "home/data").c_str());
    env_.set("XDG_CONFIG_HOME", (dir_ / "home/config").c_str());
    env_.set("XDG_DATA_DIRS", (dir_ / "share").c_str());
    // Every level of the assistant's log, into a file of the test's own.
    log_fd_ = ::open((dir_ / "vimo.log").c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
    log::install_logger(log::parse_log_filter("vimo_lib=trace").value(), false, log_fd_);

    chat_.serve(remote_);
    ASSERT_TRUE(remote_.start());
    core_ = std::make_unique<testing::TestCore>();
    server::Server team = server::default_server();
    team.id = "team";
    team.builtin = false;
    team.endpoint = remote_.base_url();
    core_->servers.store.save_server(team);
    core_->servers.store.save_access_token({"team", "tok-team", 3600});

    host_ = std::make_unique<shell::HostServer>(shell::embedded_interface_files(),
                                                shell::make_bridge_token());
    dispatcher_ = std::make_unique<dispatch::Dispatcher>(core_->dispatcher(*host_, autostart_));
    bridge_ = std::make_unique<shell::Bridge>(core_->main_thread, *dispatcher_);
    host_->set_bridge(bridge_.get());
    auto port = host_->start(0);
    ASSERT_TRUE(port.has_value()) << port.error();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
    client_->set_read_timeout(60, 0);
    events_ = std::make_unique<testing::HostEvents>(*port, host_->token());
  }

  void TearDown() override {
    events_.reset();
    if (host_) host_->stop();
    if (core_) {
      core_->main_thread.stop();
      core_->runtime.shutdown();
    }
    log::install_logger(log::parse_log_filter("off").value(), false, -1);
    if (log_fd_ >= 0) ::close(log_fd_);
  }

  // One command through the bridge: {"ok": ..., "value" or "error": ...}.
  json::Value call(std::string_view cmd, json::Value args) {
    json::Value request =
        json::Object{{"id", ++id_}, {"cmd", std::string(cmd)}, {"args", std::move(args)}};
    httplib::Result res = client_->Post("/__vimo/invoke", {{"X-Vimo-Token", host_->token()}},
                                        json::to_compact(request), "application/json");
    EXPECT_TRUE(res && res->status == 200) << cmd;
    if (!res) return json::Value();
    return json::parse(res->body).value_or(json::Value());
  }
  json::Value ok(std::string_view cmd, json::Value args) {
    json::Value reply = call(cmd, std::move(args));
    EXPECT_TRUE(reply.is_object() && reply.find("ok")->as_bool())
        << cmd << ": " << json::to_compact(reply);
    const json::Value* value = reply.find("value");
    return value != nullptr ? *value : json::Value();
  }

  // The lines that arrived on `client`, as texts, once `count` of them have (events reach
  // the page's stream on their own path, after or before the command's answer).
  std::vector<std::string> lines_of(std::string_view client, std::size_t count) {
    events_->wait_for([&](const std::vector<testing::HostEvent>& all) {
      return static_cast<std::size_t>(std::count_if(
                 all.begin(), all.end(), [&](const auto& e) { return e.name == client; })) >= count;
    });
    std::vector<std::string> out;
    for (const json::Value& p : events_->payloads(client)) out.push_back(p.as_string());
    return out;
  }

  std::string read_log() {
    std::ifstream in(dir_ / "vimo.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  vimo::testing::TempDir dir_;
  vimo::testing::ScopedEnv env_;
  int log_fd_ = -1;
  vimo::testing::FakeServer remote_;
  vimo::testing::FakeChat chat_;
  std::unique_ptr<testing::TestCore> core_;
  shell::MemoryAutostart autostart_;
  std::unique_ptr<shell::HostServer> host_;
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
  std::unique_ptr<shell::Bridge> bridge_;
  std::unique_ptr<httplib::Client> client_;
  std::unique_ptr<testing::HostEvents> events_;
  int id_ = 0;
};

TEST_F(AssistantEndToEnd, CreateContinueListRenameDelete) {
  // Create: every line arrives, in order.
  EXPECT_TRUE(ok("chat_create", json::Object{{"serverId", "team"},
                                             {"message", "secret travel plans"},
                                             {"clientId", "chat-1"}})
                  .is_null());
  EXPECT_THAT(lines_of("chat-1", 3),
              ElementsAre(R"({"session_id":"s1"})", "reply to: secret travel plans", "done"));

  // Continue it with a reply that has every kind of line.
  EXPECT_TRUE(ok("chat_chat", json::Object{{"serverId", "team"},
                                           {"sessionId", "s1"},
                                           {"message", "and the hotel?"},
                                           {"clientId", "chat-2"},
                                           {"queryParams", json::Object{{"script", "mixed"}}}})
                  .is_null());
  std::vector<std::string> continued = lines_of("chat-2", 6);
  ASSERT_EQ(continued.size(), 6u);
  EXPECT_EQ(continued[4], std::string(9000, 'x'));
  continued[4] = "long";
  EXPECT_THAT(continued,
              ElementsAre("one", "two", "", "carriage\rinside", "long", "last without end"));

  // History of the session and of all sessions.
  std::string history =
      ok("session_chat_history",
         json::Object{{"serverId", "team"}, {"sessionId", "s1"}, {"from", 0}, {"size", 20}})
          .as_string();
  EXPECT_THAT(history, HasSubstr(R"("messages":["secret travel plans","and the hotel?"])"));
  json::Object page{{"serverId", "team"}, {"from", 0}, {"size", 20}};
  EXPECT_EQ(ok("chat_history", page).as_string(),
            R"({"sessions":[{"id":"s1","title":"secret travel plans"}]})");

  // Rename, then delete.
  EXPECT_EQ(ok("update_session_chat",
               json::Object{{"serverId", "team"}, {"sessionId", "s1"}, {"title", "Trip"}}),
            json::Value(true));
  EXPECT_EQ(ok("chat_history", page).as_string(), R"({"sessions":[{"id":"s1","title":"Trip"}]})");
  EXPECT_EQ(ok("delete_session_chat", json::Object{{"serverId", "team"}, {"sessionId", "s1"}}),
            json::Value(true));
  EXPECT_EQ(ok("chat_history", page).as_string(), R"({"sessions":[]})");

  // A reply cut off mid-line: the line before it arrived, and the command failed.
  json::Value cut =
      call("chat_chat", json::Object{{"serverId", "team"},
                                     {"sessionId", "s2"},
                                     {"message", "m"},
                                     {"clientId", "chat-3"},
                                     {"queryParams", json::Object{{"script", "cut"}}}});
  EXPECT_FALSE(cut.find("ok")->as_bool());
  EXPECT_THAT(cut.find("error")->as_string(), ::testing::StartsWith("Reply stream failed: "));
  EXPECT_THAT(lines_of("chat-3", 1), ElementsAre("first"));

  // The log counted the lines but kept no message or reply text.
  std::string logged = read_log();
  EXPECT_THAT(logged, HasSubstr("chat_create reply for [chat-1] ended: 3 lines"));
  EXPECT_THAT(logged, Not(HasSubstr("secret travel")));
  EXPECT_THAT(logged, Not(HasSubstr("hotel")));
  EXPECT_THAT(logged, Not(HasSubstr("carriage")));
}

}  // namespace
}  // namespace vimo
