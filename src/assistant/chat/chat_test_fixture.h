// A fixture for the assistant commands: the fake server with its chat endpoints, one
// registered server "team" on it (with a token), the request functions over the real HTTP
// client, and the chat and any further commands behind a dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/assistant/chat/chat_commands.h"
#include "src/common/http/curl_client.h"
#include "src/dispatch/dispatcher.h"
#include "src/os/secret/credential_store.h"
#include "src/ports/recording_event_sink.h"
#include "src/server/server.h"
#include "src/server/server_store.h"
#include "src/settings/memory_kv_store.h"
#include "tests/fake_server/fake_chat.h"

namespace vimo::assistant::testing {

class ChatFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vimo::testing::bypass_proxy_for_loopback(); }

  void SetUp() override {
    chat_.serve(fake_);
    ASSERT_TRUE(fake_.start());
    server::Server team = server::default_server();
    team.id = "team";
    team.builtin = false;
    team.endpoint = fake_.base_url();
    store_.save_server(team);
    store_.save_access_token({"team", "tok-team", 3600});
  }
  void TearDown() override {
    runtime_.shutdown();
    engine_.reset();
  }

  // Registers the commands under test. REQUIRES: called once, before `call`.
  void start(const std::function<void(dispatch::CommandTable&)>& more = {}) {
    dispatch::CommandTable table;
    register_chat_commands(table, {http_, events_});
    if (more) more(table);
    dispatcher_.emplace(runtime_, std::move(table));
  }

  // The reply: {"ok":…,"value":…} as compact JSON.
  std::string call(std::string_view name, std::string_view args) {
    std::promise<dispatch::Reply> answer;
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    dispatcher_->invoke(name, parsed.value_or(json::Value()),
                        [&](dispatch::Reply reply) { answer.set_value(std::move(reply)); });
    dispatch::Reply reply = answer.get_future().get();
    return json::to_compact(json::Object{{"ok", reply.ok}, {"value", reply.value}});
  }

  // The events' payloads on `client`, in order, as compact JSON.
  std::vector<std::string> lines_of(std::string_view client) const {
    std::vector<std::string> out;
    const std::string prefix = std::string(client) + " ";
    for (const std::string& e : events_.emitted()) {
      if (e.starts_with(prefix)) out.push_back(e.substr(prefix.size()));
    }
    return out;
  }

  vimo::testing::FakeServer fake_;
  vimo::testing::FakeChat chat_;
  runtime::Runtime runtime_{2, 1};
  std::shared_ptr<http::detail::CurlEngine> engine_ = http::start_curl_engine();
  http::CurlHttpClient transport_{engine_, {}};
  settings::MemoryKvStores stores_;
  os::MemoryCredentialStore credentials_;
  server::ServerStore store_{stores_, credentials_};
  server::HttpClient http_{store_, transport_, [] { return std::string("en_US"); }};
  RecordingEventSink events_;
  std::optional<dispatch::Dispatcher> dispatcher_;
};

}  // namespace vimo::assistant::testing
