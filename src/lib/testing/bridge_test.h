// BridgeTest: the whole core behind the command bridge, as a page reaches it, over a
// temporary home: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME under `dir_/home`, the system
// data folders at `dir_/share`. The folders are set before the core is built, since it
// finds its data folder when its commands are registered.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <string_view>

#include "lib/json/reader.h"
#include "lib/json/value.h"
#include "src/lib/testing/test_core.h"
#include "src/ports/recording_event_sink.h"
#include "src/shell/bridge/bridge.h"
#include "src/shell/host/memory_autostart.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vimo::testing {

class BridgeTest : public ::testing::Test {
 protected:
  // The reply to one request, {"ok": ..., "value": ...} or {"ok": false, "error": ...}.
  json::Value call(std::string_view cmd, std::string_view args) {
    std::promise<std::string> replied;
    std::string request =
        "{\"id\": 1, \"cmd\": \"" + std::string(cmd) + "\", \"args\": " + std::string(args) + "}";
    EXPECT_TRUE(bridge_.handle_request(request, [&](std::string reply) {
      replied.set_value(std::move(reply));
    }));
    auto reply = json::parse(replied.get_future().get());
    EXPECT_TRUE(reply.has_value());
    return reply ? *reply : json::Value();
  }

  // The reply to a search of every source for `text`.
  json::Value search_all(std::string_view text) {
    return call("query_vimo_fusion", R"({"from": 0, "size": 10, "queryTimeout": 5000,
                                        "queryStrings": {"query": ")" +
                                         std::string(text) + R"("}})");
  }

  TempDir dir_;

 private:
  struct Home {
    explicit Home(const TempDir& dir) {
      env.set("HOME", (dir / "home").string());
      env.set("XDG_DATA_HOME", (dir / "home/data").string());
      env.set("XDG_CONFIG_HOME", (dir / "home/config").string());
      env.set("XDG_DATA_DIRS", (dir / "share").string());
    }
    ScopedEnv env;
  };

  Home home_{dir_};

 protected:
  TestCore core_;
  RecordingEventSink events_;
  shell::MemoryAutostart autostart_;
  dispatch::Dispatcher dispatcher_ = core_.dispatcher(events_, autostart_);
  shell::Bridge bridge_{core_.main_thread, dispatcher_};
};

}  // namespace vimo::testing
