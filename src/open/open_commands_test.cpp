#include "src/open/open_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/dispatch/dispatcher.h"
#include "src/os/opener/recording_opener.h"
#include "src/ports/recording_event_sink.h"
#include "src/ports/recording_window_host.h"
#include "tests/support/temp_dir.h"

namespace vimo::open {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class OpenCommandsTest : public ::testing::Test {
 protected:
  OpenCommandsTest() {
    fs::create_directories(home);
    std::ofstream(home / "notes.txt") << "x";
    dispatch::CommandTable table;
    register_open_commands(table, {runtime, main_thread, windows, events, opener, view_server,
                                   os::hit_policy({home})});
    dispatcher.emplace(runtime, std::move(table));
  }

  // The reply as compact JSON: {"ok":…,"value":…}.
  std::string call(std::string_view name, std::string_view args) {
    std::promise<dispatch::Reply> answer;
    dispatcher->invoke(name, json::parse(args).value(),
                       [&](dispatch::Reply reply) { answer.set_value(std::move(reply)); });
    dispatch::Reply reply = answer.get_future().get();
    return json::to_compact(json::Object{{"ok", reply.ok}, {"value", reply.value}});
  }

  runtime::Runtime runtime{2, 1};
  runtime::LoopMainThread main_thread;
  RecordingWindowHost windows;
  RecordingEventSink events;
  os::RecordingOpener opener;
  ViewPageServer view_server;
  vimo::testing::TempDir dir;
  fs::path home = fs::canonical(dir.path()) / "home";
  std::optional<dispatch::Dispatcher> dispatcher;
};

TEST_F(OpenCommandsTest, AnswerNullOrTheErrorText) {
  EXPECT_EQ(call("open", R"({"onOpened":{"Document":{"url":"https://example.org/"}},"extraArgs":null})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(call("open", R"({"onOpened":{"Document":{"url":"data:,x"}}})"),
            R"({"ok":false,"value":"cannot open [data:,x]: the scheme `data` is not allowed"})");
  EXPECT_THAT(call("open", R"({"onOpened":"Document"})"),
              HasSubstr("invalid args `onOpened` for command `open`"));
  EXPECT_THAT(call("open", R"({"onOpened":{"Document":{"url":"https://x.org/"}},"extraArgs":[1]})"),
              HasSubstr("invalid args `extraArgs` for command `open`"));

  EXPECT_EQ(call("shell_open_url", R"({"url":"tel:+4912345"})"), R"({"ok":true,"value":null})");
  EXPECT_THAT(call("shell_open_url", R"({"url":"file:///etc/passwd"})"),
              HasSubstr("files may not be opened"));

  std::string notes = (home / "notes.txt").string();
  EXPECT_EQ(call("shell_reveal_item", R"({"path":")" + notes + R"("})"), R"({"ok":true,"value":null})");
  EXPECT_THAT(call("shell_reveal_item", R"({"path":"/etc/passwd"})"),
              HasSubstr("outside the user's folders"));
  EXPECT_THAT(opener.calls(), ElementsAre("open https://example.org/", "open tel:+4912345",
                                          "reveal file://" + notes));
}

}  // namespace
}  // namespace vimo::open
