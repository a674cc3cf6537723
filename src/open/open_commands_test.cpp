/*
 * Drives the opening commands through a real dispatcher and compares their JSON replies with what
 * a recording opener was asked to do. The fixture shares one `issued` record with the commands,
 * and `hand_out` fills it in place of a search. `call` blocks until the reply is there, so a test
 * can look at the opener straight afterwards.
 */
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
    // These services allow https, mailto and files under `home`, which lets the tests tell this
    // policy from the page policy.
    register_open_commands(table,
                           {runtime, main_thread, windows, events, opener, view_server,
                            os::UriPolicy{{"https", "mailto"}, {home}}},
                           issued);
    dispatcher.emplace(runtime, std::move(table));
  }

  // The reply as compact JSON: {"ok":…,"value":…}.
  std::string call(std::string_view name, std::string_view args) {
    std::promise<dispatch::Reply> answer;
    // Capturing the promise by reference works because this function does not return before the
    // reply has been set.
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
  std::shared_ptr<common::IssuedActions> issued = std::make_shared<common::IssuedActions>();
  vimo::testing::TempDir dir;
  // The temporary folder is resolved first, so `home` has no symbolic link in its path. `dir` must
  // be declared before it.
  fs::path home = fs::canonical(dir.path()) / "home";
  // Declared last, so it is destroyed first, while the services its commands use still exist.
  std::optional<dispatch::Dispatcher> dispatcher;
};

void hand_out(common::IssuedActions& issued, std::string_view on_opened) {
  // `value()` throws on text that is no valid action, so a typing mistake in a test shows at once.
  issued.remember(common::on_opened_from_text(on_opened).value());
}

TEST_F(OpenCommandsTest, AnswerNullOrTheErrorText) {
  // Both actions are handed out, so the `data:` one gets past the gate and fails on its scheme.
  hand_out(*issued, R"({"Document":{"url":"https://example.org/"}})");
  hand_out(*issued, R"({"Document":{"url":"data:,x"}})");
  EXPECT_EQ(call("open", R"({"onOpened":{"Document":{"url":"https://example.org/"}},"extraArgs":null})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(call("open", R"({"onOpened":{"Document":{"url":"data:,x"}}})"),
            R"({"ok":false,"value":"cannot open [data:,x]: the scheme `data` is not allowed"})");
  // Neither of the next two actions was handed out, yet the reply names the bad argument: argument
  // errors win over the refusal.
  EXPECT_THAT(call("open", R"({"onOpened":"Document"})"),
              HasSubstr("invalid args `onOpened` for command `open`"));
  EXPECT_THAT(call("open", R"({"onOpened":{"Document":{"url":"https://x.org/"}},"extraArgs":[1]})"),
              HasSubstr("invalid args `extraArgs` for command `open`"));

  // `tel` is missing from the fixture's policy and passes because this command uses the page
  // policy.
  EXPECT_EQ(call("shell_open_url", R"({"url":"tel:+4912345"})"), R"({"ok":true,"value":null})");
  EXPECT_THAT(call("shell_open_url", R"({"url":"file:///etc/passwd"})"),
              HasSubstr("files may not be opened"));

  std::string notes = (home / "notes.txt").string();
  EXPECT_EQ(call("shell_reveal_item", R"({"path":")" + notes + R"("})"), R"({"ok":true,"value":null})");
  EXPECT_THAT(call("shell_reveal_item", R"({"path":"/etc/passwd"})"),
              HasSubstr("outside the user's folders"));
  // Three calls for three successes, in order; the refused requests never reached the opener.
  EXPECT_THAT(opener.calls(), ElementsAre("open https://example.org/", "open tel:+4912345",
                                          "reveal file://" + notes));
}

// The page may only ask for an action a search handed out: a program, a desktop entry or a
// folder it names itself is refused before anything runs, is launched or is served.
TEST_F(OpenCommandsTest, OpensOnlyActionsASearchHandedOut) {
  // This file would appear if `shell` or `touch` ran.
  fs::path marker = dir.path() / "ran";
  std::string shell = R"({"Extension":{"ty":{"Command":{"action":{"exec":"/bin/sh","args":["-c","echo > )" +
                      marker.string() + R"("]}}}}})";
  std::string touch = R"({"Extension":{"ty":{"Command":{"action":{"exec":"/usr/bin/touch","args":[")" +
                      marker.string() + R"("]}}}}})";
  std::string view = R"({"Extension":{"ty":{"View":{"name":"v","icon":"i","page":"/etc/hostname"}}}})";
  std::string entry = R"({"Application":{"app_path":"/tmp/planted.desktop"}})";
  std::string page = R"({"Document":{"url":"https://example.org/listed"}})";
  // `page` is refused here and accepted at the end with the same text, so being handed out is the
  // sole difference.
  for (const std::string& action : {shell, touch, view, entry, page}) {
    EXPECT_THAT(call("open", R"({"onOpened":)" + action + "}"),
                HasSubstr("it is not the action of a search result"))
        << action;
  }
  // A command's reply comes after its program has ended, so a program that had run would have left
  // the file by now.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_THAT(opener.calls(), ::testing::IsEmpty());
  // An opened view would have emitted an event.
  EXPECT_THAT(events.emitted(), ::testing::IsEmpty());

  hand_out(*issued, page);
  EXPECT_EQ(call("open", R"({"onOpened":)" + page + "}"), R"({"ok":true,"value":null})");
  EXPECT_THAT(opener.calls(), ElementsAre("open https://example.org/listed"));
}

}  // namespace
}  // namespace vimo::open
