/*
 * Drives `open_on_opened` from the JSON of an action to its outcome, using a temporary home
 * folder. The fixture's `open` parses the text, builds the services around the fixture's members
 * and blocks until the coroutine ends, so a test can read the recorded calls, window operations
 * and events straight afterwards. The recorders accumulate within a test, so a check looks either
 * at the newest entry or at the whole list. Commands are real child processes, view pages come
 * from a real loopback server, and the last test launches through GIO.
 */
#include "src/open/open_on_opened.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <mutex>
#include <thread>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/os/opener/gio_opener.h"
#include "src/os/opener/recording_opener.h"
#include "src/ports/recording_event_sink.h"
#include "src/ports/recording_window_host.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vimo::open {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
namespace fs = std::filesystem;

json::Object object(std::string_view text) { return json::parse(text).value().as_object(); }

class OpenTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so `home` is already a path, but the folder is
  // first created here. `shared.pdf` goes beside it, as a file outside the home folder.
  OpenTest() {
    fs::create_directories(home / "docs");
    std::ofstream(home / "docs" / "report.pdf") << "%PDF";
    std::ofstream(home.parent_path() / "shared.pdf") << "%PDF";
  }

  OpenOutcome open(std::string_view on_opened_json, std::optional<json::Object> extra = {},
                   os::Opener* real_opener = nullptr) {
    auto on_opened = common::on_opened_from_value(json::parse(on_opened_json).value());
    EXPECT_TRUE(on_opened.has_value()) << on_opened_json;
    os::UriPolicy policy = os::hit_policy({home});
    // Replaces the handler lookup, so that results do not depend on the applications installed on
    // the machine: `notes` has a handler, any other scheme asked about has none.
    policy.has_handler = [](std::string_view scheme) { return scheme == "notes"; };
    OpenServices s{runtime,     main_thread, windows, events, real_opener ? *real_opener : opener,
                   view_server, std::move(policy)};
    // The time-out case ends after half a second rather than the default 60, and 64 bytes are few
    // enough to spell out in an expected error.
    s.command_time_limit = 500ms;
    s.command_output_limit = 64;
    return boost::asio::co_spawn(runtime.executor(),
                                 open_on_opened(s, std::move(*on_opened), std::move(extra)),
                                 boost::asio::use_future)
        .get();
  }

  // `argv` must hold at least the program: its first element becomes `exec`, the rest `args`.
  // `to_compact` makes each a JSON literal, so quotes and backslashes in a script survive;
  // `settings` is pasted in as raw JSON.
  std::string command(std::vector<std::string> argv, std::string_view settings = "null") {
    std::string args = json::to_compact(json::Array(argv.begin() + 1, argv.end()));
    return fmt::format(R"({{"Extension":{{"ty":{{"Command":{{"action":{{"exec":{},"args":{}}}}}}},
                          "settings":{},"permission":null}}}})",
                       json::to_compact(argv[0]), args, settings);
  }

  runtime::Runtime runtime{2, 1};
  runtime::LoopMainThread main_thread;
  RecordingWindowHost windows;
  RecordingEventSink events;
  os::RecordingOpener opener;
  ViewPageServer view_server;
  vimo::testing::TempDir dir;
  // `canonical` needs an existing path, so `home` is appended afterwards. It must stay declared
  // after `dir`, from which it is initialised.
  fs::path home = fs::canonical(dir.path()) / "home";
};

TEST_F(OpenTest, HitsReachTheOpenerAsTheExactEntryOrUri) {
  struct Case {
    std::string on_opened;
    std::string call;
  };
  std::string report = (home / "docs" / "report.pdf").string();
  std::string shared = (home.parent_path() / "shared.pdf").string();
  for (const Case& c : {
           Case{R"({"Application":{"app_path":"/usr/share/applications/org.example.Editor.desktop"}})",
                "launch /usr/share/applications/org.example.Editor.desktop"},
           Case{R"({"Document":{"url":"https://example.org/a?b=c#d"}})",
                "open https://example.org/a?b=c#d"},
           Case{R"({"Document":{"url":"mailto:someone@example.org"}})",
                "open mailto:someone@example.org"},
           Case{R"({"Document":{"url":")" + report + R"("}})", "open file://" + report},
           Case{R"({"Document":{"url":"file://)" + report + R"("}})", "open file://" + report},
           // An application's own links, and files outside the home folder.
           Case{R"({"Document":{"url":"notes:show?id=7"}})", "open notes:show?id=7"},
           Case{R"({"Document":{"url":")" + shared + R"("}})", "open file://" + shared},
       }) {
    EXPECT_TRUE(open(c.on_opened).has_value()) << c.on_opened;
    // The recorder still holds the calls of earlier cases; only the newest belongs to this one.
    EXPECT_EQ(opener.calls().back(), c.call);
  }
}

TEST_F(OpenTest, RefusedTargetsNeverReachTheOpener) {
  struct Case {
    std::string on_opened;
    std::string error;
  };
  // Where the JSON itself contains `)"`, as after `alert(1`, the raw string needs the delimiter
  // `j` or it would end there. Of the two applications, the first is not a desktop entry, and the
  // second has the right ending but a relative path.
  for (const Case& c : {
           Case{R"j({"Document":{"url":"javascript:alert(1)"}})j",
                "cannot open [javascript:alert(1)]: the scheme `javascript` is not allowed"},
           Case{R"({"Document":{"url":"data:text/html,<b>x</b>"}})", "the scheme `data` is not allowed"},
           Case{R"j({"Document":{"url":"vbscript:msgbox(1)"}})j", "the scheme `vbscript` is not allowed"},
           Case{R"({"Document":{"url":"ms-settings:display"}})",
                "no application opens `ms-settings` addresses"},
           Case{R"({"Document":{"url":"/nonexistent/vimo/report.pdf"}})", "No such file"},
           Case{R"({"Document":{"url":"docs/report.pdf"}})", "neither a URL nor an absolute path"},
           Case{R"({"Application":{"app_path":"/usr/bin/sh"}})",
                "cannot launch [/usr/bin/sh]: applications are launched from their desktop entry"},
           Case{R"({"Application":{"app_path":"relative.desktop"}})", "from their desktop entry"},
       }) {
    auto outcome = open(c.on_opened);
    ASSERT_FALSE(outcome.has_value()) << c.on_opened;
    EXPECT_THAT(outcome.error(), HasSubstr(c.error));
  }
  EXPECT_THAT(opener.calls(), IsEmpty());
}

TEST_F(OpenTest, TheOpenersErrorIsTheOutcome) {
  opener.fail_with("no handler for this kind of file");
  auto outcome = open(R"({"Document":{"url":"https://example.org/"}})");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "no handler for this kind of file");
}

TEST_F(OpenTest, QuicklinksAreFilledWithEncodedValuesThenOpened) {
  constexpr std::string_view kLink = R"({"Extension":{"ty":{"Quicklink":{"link":{"components":[
      {"StaticStr":"https://example.org/search?q="},
      {"DynamicPlaceholder":{"argument_name":"query","default":"all"}},
      {"StaticStr":"&lang=en"}]},"open_with":null}},"settings":null,"permission":null}})";
  struct Case {
    std::optional<std::string_view> extra;
    std::string opened;
  };
  // In the second case `&`, `=`, `#` and `/` become `%26`, `%3D`, `%23` and `%2F`, so a value
  // cannot add a parameter or cut the query short; `ü` becomes its two UTF-8 bytes, `%C3%BC`. An
  // argument under another name counts as missing and gives the default.
  for (const Case& c : {
           Case{R"({"query":"cats"})", "https://example.org/search?q=cats&lang=en"},
           Case{R"({"query":"a b&c=d#e/ü"})",
                "https://example.org/search?q=a%20b%26c%3Dd%23e%2F%C3%BC&lang=en"},
           Case{R"({"other":"x"})", "https://example.org/search?q=all&lang=en"},
           Case{{}, "https://example.org/search?q=all&lang=en"},
       }) {
    std::optional<json::Object> extra;
    if (c.extra) extra = object(*c.extra);
    EXPECT_TRUE(open(kLink, extra).has_value());
    EXPECT_EQ(opener.calls().back(), "open " + c.opened);
  }
  auto wrong = open(kLink, object(R"({"query":3})"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "quicklink should provide string arguments");

  // A filled link still passes the address policy.
  auto script = open(R"({"Extension":{"ty":{"Quicklink":{"link":{"components":[
      {"DynamicPlaceholder":{"argument_name":"url"}}]}}}}})",
                     object(R"j({"url":"javascript:alert(1)"})j"));
  // This link consists of its argument alone, so the argument picks the scheme, which can be
  // judged only after filling.
  ASSERT_FALSE(script.has_value());
  EXPECT_THAT(script.error(), HasSubstr("the scheme `javascript` is not allowed"));
}

TEST_F(OpenTest, CommandsRunFromAnArgumentVector) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> error;
  };
  // The exit status decides, not the error output: the second case writes a warning and still
  // succeeds, while the shell that kills itself through `$$` fails with nothing to show. `sleep 5`
  // outlasts the 500 ms set in `open`. In the last case `tr` receives `\0` and turns 5000 zero
  // bytes into 5000 letters, of which 64 remain.
  for (const Case& c : {
           Case{{"sh", "-c", "echo boom >&2; exit 1"}, "Command failed, stderr [boom\n]"},
           Case{{"sh", "-c", "echo fine; echo warning >&2"}, {}},
           Case{{"sh", "-c", "kill -KILL $$"}, "Command failed, stderr []"},
           Case{{"vimo-no-such-program", "x"},
                "failed to start [vimo-no-such-program]: No such file or directory"},
           Case{{"sh", "-c", "sleep 5"}, "Command [sh] did not finish within 0.5 s and was stopped"},
           // Only the first 64 bytes of an output are kept.
           Case{{"sh", "-c", "head -c 5000 /dev/zero | tr '\\0' e >&2; exit 3"},
                "Command failed, stderr [" + std::string(64, 'e') + "]"},
       }) {
    auto outcome = open(command(c.argv));
    if (c.error) {
      ASSERT_FALSE(outcome.has_value()) << c.argv.back();
      EXPECT_EQ(outcome.error(), *c.error);
    } else {
      EXPECT_TRUE(outcome.has_value()) << outcome.error();
    }
  }
  // No shell reads the arguments.
  fs::path made = dir / "made";
  // `%s` prints the argument as it stands. Through a shell, either the `;` or the `$(...)` would
  // run `touch` and create the file checked below.
  EXPECT_TRUE(open(command({"printf", "%s", "a; touch " + made.string() + " $(touch " +
                                               made.string() + ")"}))
                  .has_value());
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(OpenTest, HideBeforeOpenHidesTheMainWindowFirst) {
  fs::path marker = dir / "ran";
  std::string script = "touch '" + marker.string() + "'";
  ASSERT_TRUE(open(command({"sh", "-c", script}, R"({"hide_before_open":true})")).has_value());
  EXPECT_THAT(windows.operations(), ElementsAre("hide main"));
  EXPECT_TRUE(fs::exists(marker));
  // A false value, a missing member and null settings must each leave the window alone, so the
  // list still holds just the first command's hide.
  for (std::string_view settings : {R"({"hide_before_open":false})", "{}", "null"}) {
    ASSERT_TRUE(open(command({"true"}, settings)).has_value());
  }
  EXPECT_THAT(windows.operations(), ElementsAre("hide main"));
}

TEST_F(OpenTest, AViewIsServedAndAnnounced) {
  fs::create_directories(home / "ext" / "v");
  std::ofstream(home / "ext" / "v" / "index.html") << "<p>view</p>";
  std::ofstream(home / "ext" / "v" / "style.css") << "p{}";
  // The permission names write before read and has no `http`, and `ui` sets the width alone. The
  // payload checked below has read first, a null `http` and defaults for the remaining window
  // settings.
  std::string view = R"({"Extension":{"ty":{"View":{"name":"Notes","icon":"i.png","page":")" +
                     (home / "ext" / "v" / "index.html").string() +
                     R"(","ui":{"width":400}}},"settings":null,"permission":{"fs":[{"path":"/tmp",
                     "access":["write","read"]}],"api":["fs:read"]}}})";
  ASSERT_TRUE(open(view).has_value());
  ASSERT_EQ(events.emitted().size(), 1u);
  auto payload = json::parse(events.emitted()[0].substr(events.emitted()[0].find(' ') + 1)).value();
  EXPECT_THAT(events.emitted()[0], StartsWith("open_view_extension [\"Notes\",\"i.png\",\"http://127.0.0.1:"));
  const std::string& url = payload.as_array()[2].as_string();
  EXPECT_THAT(url, ::testing::EndsWith("/index.html"));
  EXPECT_EQ(json::to_compact(payload.as_array()[3]),
            R"({"fs":[{"path":"/tmp","access":["read","write"]}],"http":null,"api":["fs:read"]})");
  EXPECT_EQ(json::to_compact(payload.as_array()[4]),
            R"({"search_bar":true,"filter_bar":true,"footer":true,"width":400,"height":null,)"
            R"("resizable":false,"detachable":false})");
  // http://127.0.0.1:PORT/SECRET/index.html: the style beside the page is under the secret.
  std::string folder = url.substr(0, url.rfind('/'));
  size_t path_start = folder.find('/', std::string_view("http://").size());
  std::string origin = folder.substr(0, path_start);
  std::string style_path = folder.substr(path_start) + "/style.css";
  auto style = httplib::Client(origin).Get(style_path);
  ASSERT_TRUE(style);
  EXPECT_EQ(style->body, "p{}");

  // A second opening stops the first server.
  ASSERT_TRUE(open(view).has_value());
  // The client's result is false only when no reply came; a 404 would still be true. The old
  // address must therefore no longer answer at all.
  EXPECT_FALSE(httplib::Client(origin).Get(style_path));
}

TEST_F(OpenTest, ViewPagesWithoutAFolderOrANameFail) {
  auto view = [](std::string_view page) {
    return fmt::format(R"({{"Extension":{{"ty":{{"View":{{"name":"n","icon":"i","page":{}}}}}}}}})",
                       json::to_compact(std::string(page)));
  };
  struct Case {
    std::string_view page;
    std::string error;
  };
  // Backslashes are ordinary characters in Linux paths, so the first page is one long file name
  // without a folder, like `index.html`. `/ext/v/` ends in a slash, which leaves its file name
  // empty. The last page is well formed and fails only when its folder is opened.
  for (const Case& c : {
           Case{R"(C:\ext\v\index.html)",
                R"(View extension page path should have a parent, i.e., it should be under a )"
                R"(directory, but [C:\ext\v\index.html] does not)"},
           Case{"index.html", "should have a parent"},
           Case{"/", "View extension page path should have a file name, but [/] does not have one"},
           Case{"/ext/v/", "should have a file name"},
           Case{"ext/v/index.html", "should be absolute"},
           Case{"/nonexistent/vimo/index.html", "cannot be served: No such file or directory"},
       }) {
    auto outcome = open(view(c.page));
    ASSERT_FALSE(outcome.has_value()) << c.page;
    EXPECT_THAT(outcome.error(), HasSubstr(c.error));
  }
  EXPECT_THAT(events.emitted(), IsEmpty());
}

// The real GIO opener on a fixture desktop entry whose Exec writes a marker file.
TEST_F(OpenTest, AnApplicationHitLaunchesItsDesktopEntry) {
  vimo::testing::ScopedEnv env;
  env.set("DISPLAY", nullptr);
  // Nothing listens at this path, so the launch cannot go through a session bus already running on
  // the machine.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vimo-test-bus");
  fs::path marker = dir / "launched";
  fs::path entry = dir / "marker.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Marker\nExec=touch "
                       << marker.string() << "\n";
  os::GioOpener gio;
  ASSERT_TRUE(open(R"({"Application":{"app_path":")" + entry.string() + R"("}})", {}, &gio)
                  .has_value());
  // The launch does not wait for the program to finish, so the marker may appear later. Polling
  // allows 100 times 50 ms, 5 s in all, and stops once the file is there.
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace vimo::open
