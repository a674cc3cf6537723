#include "src/shell_commands/shell_commands.h"
#include "src/ports/recording_event_sink.h"
#include "src/shell_commands/file_metadata.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/dispatch/dispatcher.h"
#include "src/runtime/runtime.h"
#include "src/shell/host/recording_shell.h"
#include "tests/support/temp_dir.h"

namespace vimo::shell {
namespace {

using dispatch::Reply;

// GoogleTest builds a new fixture for each test, so the operation log and the emitted events start
// empty and can be compared whole.
class ShellCommands : public ::testing::Test {
 protected:
  // The table is filled first and then moved into the dispatcher, so a command has to be
  // registered before the `emplace`. The services hold references to this fixture's members, and
  // no file grants are passed, so the pointer stays null.
  ShellCommands() {
    dispatch::CommandTable table;
    register_shell_commands(table, ShellCommandServices{main_thread_, shell_, events_, runtime_});
    dispatcher_.emplace(runtime_, std::move(table));
  }
  // Both loops stop here, in the destructor body, while the shell, the event sink and the
  // dispatcher they may still be using exist; members are destroyed only after this body ends.
  ~ShellCommands() override {
    main_thread_.stop();
    runtime_.shutdown();
  }

  // The reply as "ok <value>" or "error <value>".
  std::string call(std::string_view name, std::string_view args = "{}") {
    // The promise lives on this stack frame and the callback captures it by reference. That holds
    // because `get` below blocks until the reply is set, whichever thread sets it; a command that
    // gave no reply would hang the test here.
    std::promise<Reply> reply;
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    dispatcher_->invoke(name, *parsed, [&](Reply r) { reply.set_value(std::move(r)); });
    Reply r = reply.get_future().get();
    return (r.ok ? "ok " : "error ") + json::to_compact(r.value);
  }

  runtime::Runtime runtime_{2, 1};
  runtime::LoopMainThread main_thread_;
  RecordingShell shell_;
  RecordingEventSink events_;
  // Declared last so that it is destroyed first, before the runtime and the services its commands
  // refer to. It is optional because it can only be built once the table is full.
  std::optional<dispatch::Dispatcher> dispatcher_;
};

TEST_F(ShellCommands, WindowOperationsByLabel) {
  struct Case {
    std::string_view command, args, reply;
  };
  // The order of the rows matters: `chat` has no size until the row that creates it, and
  // `settings` turns visible only after its show. A fractional position loses its fraction, so
  // 40.7 is read back as 40.
  const Case cases[] = {
      {"shell_window_is_visible", R"({"label": "settings"})", "ok false"},
      {"shell_window_show", R"({"label": "settings"})", "ok null"},
      {"shell_window_is_visible", R"({"label": "settings"})", "ok true"},
      {"shell_window_set_size", R"({"label": "main", "width": 700, "height": 300})", "ok null"},
      {"shell_window_size", R"({"label": "main"})", R"(ok {"width":700,"height":300})"},
      {"shell_window_set_position", R"({"label": "main", "x": -20, "y": 40.7})", "ok null"},
      {"shell_window_position", R"({"label": "main"})", R"(ok {"x":-20,"y":40})"},
      {"shell_window_set_always_on_top", R"({"label": "check", "onTop": true})", "ok null"},
      // Labels come from pages: an unknown one is an error, never a stop.
      {"shell_window_show", R"({"label": "nope"})", R"(error "no window `nope`")"},
      {"shell_window_size", R"({"label": "chat"})", R"(error "no window `chat`")"},
      {"shell_window_set_size", R"({"label": "main", "width": 0, "height": 300})",
       R"(error "invalid window size 0x300")"},
      {"shell_window_set_position", R"({"label": "main", "x": 1e12, "y": 0})",
       R"(error "invalid window position 1000000000000,0")"},
      // A page creates the chat window and nothing else.
      {"shell_window_create", R"({"label": "evil"})",
       R"(error "a page cannot create the window `evil`")"},
      {"shell_window_create", R"({"label": "chat"})", "ok null"},
      {"shell_window_size", R"({"label": "chat"})", R"(ok {"width":1000,"height":800})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.args), c.reply) << c.command << " " << c.args;
  }
  // Of the fifteen calls only these five appear: the five successful reads leave no entry, and the
  // five refused calls are stopped before they would be logged.
  EXPECT_EQ(shell_.operations(), (std::vector<std::string>{
                                     "window_show settings", "window_set_size 700x300 main",
                                     "window_set_position -20,40 main",
                                     "window_set_always_on_top true check", "window_create chat"}));
}

TEST_F(ShellCommands, WindowStatesMonitorsAndCaptures) {
  struct Case {
    std::string_view command, args, reply;
  };
  // The centred position follows from the monitor size: 620 and 245 fit a window of 680 by 590 on
  // 1920 by 1080, as (1920 - 680) / 2 = 620 and (1080 - 590) / 2 = 245. An empty reply marks a row
  // where any error will do.
  const Case cases[] = {
      {"shell_window_state", R"({"label": "main", "state": "resizable"})", "ok false"},
      {"shell_window_set_state", R"({"label": "main", "state": "resizable", "on": true})",
       "ok null"},
      {"shell_window_state", R"({"label": "main", "state": "resizable"})", "ok true"},
      {"shell_window_state", R"({"label": "main", "state": "maximized"})", "ok false"},
      {"shell_window_set_state", R"({"label": "main", "state": "minimized", "on": true})",
       R"(error "unknown window state `minimized`")"},
      {"shell_window_state", R"({"label": "nope", "state": "shadow"})",
       R"(error "no window `nope`")"},
      {"shell_window_center", R"({"label": "main", "onCursorMonitor": true})", "ok null"},
      {"shell_window_position", R"({"label": "main"})", R"(ok {"x":620,"y":245})"},
      {"shell_monitor_from_cursor", "{}",
       R"(ok {"name":"screen","position":{"x":0,"y":0},"size":{"width":1920,"height":1080},)"
       R"("scaleFactor":1.0})"},
      {"shell_capture_targets", R"({"kind": "monitor"})", R"(ok [{"id":0,"name":"screen"}])"},
      {"shell_capture_targets", R"({"kind": "window"})", "ok []"},
      {"shell_capture_targets", R"({"kind": "desk"})", R"(error "unknown capture kind `desk`")"},
      {"shell_capture", R"({"kind": "monitor", "id": -1})", ""},
      {"shell_capture", R"({"kind": "window", "id": 0})", ""},
  };
  for (const Case& c : cases) {
    std::string reply = call(c.command, c.args);
    if (c.reply.empty()) {
      EXPECT_TRUE(reply.starts_with("error ")) << c.command << " " << c.args << ": " << reply;
    } else {
      EXPECT_EQ(reply, c.reply) << c.command << " " << c.args;
    }
  }
  // The loopback host captures its one monitor as a small fixed picture.
  std::string shot = call("shell_capture", R"({"kind": "monitor", "id": 0})");
  // The reply is a JSON string, so the quote comes before the leading slash of the absolute path.
  // The capture succeeds here although the fixture gives no file grants.
  EXPECT_TRUE(shot.starts_with("ok \"/") && shot.ends_with(".png\"")) << shot;
}

// A shell whose screen is one file: the capture is read on the main thread and saved
// elsewhere, and the saved file is granted to the pages.
class CapturingShell final : public RecordingShell {
 public:
  explicit CapturingShell(std::filesystem::path file) : file_(std::move(file)) {}

  // Kind and id are ignored. The returned image keeps a reference to this shell, so the shell must
  // outlive it.
  ShellResult<std::shared_ptr<CapturedImage>> capture(CaptureKind, uint64_t) override {
    read_on_ = std::this_thread::get_id();
    return std::make_shared<Image>(*this);
  }
  // Written on two different threads without a lock; the test reads them only after the reply has
  // arrived, which is after both writes.
  std::thread::id read_on_, saved_on_;

 private:
  struct Image final : CapturedImage {
    explicit Image(CapturingShell& shell) : shell(shell) {}
    ShellResult<std::string> save() override {
      shell.saved_on_ = std::this_thread::get_id();
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before its path is returned.
      std::ofstream(shell.file_) << "png";
      return shell.file_.string();
    }
    CapturingShell& shell;
  };
  std::filesystem::path file_;
};

TEST(ShellCapture, SavedAwayFromTheMainThreadAndGranted) {
  testing::TempDir dir;
  std::filesystem::path file = dir.path() / "capture-1-0.png";
  runtime::Runtime runtime(2, 1);
  runtime::LoopMainThread main_thread;
  CapturingShell shell(file);
  RecordingEventSink events;
  FileGrants grants;
  dispatch::CommandTable table;
  register_shell_commands(table,
                          ShellCommandServices{main_thread, shell, events, runtime, &grants});
  dispatch::Dispatcher dispatcher(runtime, std::move(table));
  std::promise<Reply> reply;
  dispatcher.invoke("shell_capture", *json::parse(R"({"kind": "monitor", "id": 0})"),
                    [&](Reply r) { reply.set_value(std::move(r)); });
  Reply r = reply.get_future().get();
  EXPECT_TRUE(r.ok);
  // Only `save` returns this path, so a match also proves that it ran and set `saved_on_`. Both
  // sides are written as JSON so that they are escaped alike.
  EXPECT_EQ(json::to_compact(r.value), json::to_compact(json::Value(file.string())));
  EXPECT_TRUE(grants.is_granted(file.string()));
  // A default thread id stands for no thread, so this shows that `capture` was really called
  // before the two ids are compared.
  EXPECT_NE(shell.read_on_, std::thread::id());
  EXPECT_NE(shell.saved_on_, shell.read_on_);
  // There is no fixture here, so the test stops the loops itself, in the same order, while the
  // shell and the grants are still in scope.
  main_thread.stop();
  runtime.shutdown();
}

TEST_F(ShellCommands, FileMetadata) {
  testing::TempDir dir;
  std::filesystem::path file = dir.path() / "notes.tar.gz";
  std::ofstream(file) << "12345";
  std::filesystem::create_directory(dir.path() / "folder");
  std::filesystem::create_symlink(file, dir.path() / "link");

  // Checks for success, then cuts off the three characters of "ok " and parses the rest back, so
  // that fields can be checked one by one.
  auto metadata = [&](const std::filesystem::path& path) {
    std::string reply =
        call("shell_file_metadata", json::to_compact(json::Object{{"path", path.string()}}));
    EXPECT_TRUE(reply.starts_with("ok ")) << reply;
    return *json::parse(reply.substr(3));
  };
  json::Value notes = metadata(file);
  EXPECT_EQ(json::to_compact(*notes.find("name")), R"("notes.tar.gz")");
  // Only the part after the last dot counts: "notes.tar.gz" gives "gz", not "tar.gz".
  EXPECT_EQ(json::to_compact(*notes.find("extname")), R"("gz")");
  EXPECT_EQ(json::to_compact(*notes.find("size")), "5");
  EXPECT_EQ(json::to_compact(*notes.find("isFile")), "true");
  EXPECT_EQ(json::to_compact(*notes.find("isSymlink")), "false");
  // The time differs on each run, so only its presence is checked.
  EXPECT_NE(notes.find("modifiedAt"), nullptr);

  json::Value folder = metadata(dir.path() / "folder");
  EXPECT_EQ(json::to_compact(*folder.find("isDir")), "true");
  EXPECT_EQ(json::to_compact(*folder.find("extname")), R"("")");
  // A link is described by its target and says that it is one.
  json::Value link = metadata(dir.path() / "link");
  // 5 is the size of the target's content "12345"; the link's own size would be the length of the
  // path it holds.
  EXPECT_EQ(json::to_compact(*link.find("size")), "5");
  EXPECT_EQ(json::to_compact(*link.find("isSymlink")), "true");

  EXPECT_TRUE(call("shell_file_metadata",
                   json::to_compact(json::Object{{"path", (dir.path() / "gone").string()}}))
                  .starts_with("error \"cannot read the metadata of "));
  EXPECT_EQ(call("shell_file_metadata", R"({"path": "relative/file"})"),
            R"(error "not an absolute path: relative/file")");
  // A leading dot marks a hidden file and not an extension, and a trailing dot has nothing after
  // it; both give an empty text.
  EXPECT_EQ(file_extension(".bashrc"), "");
  EXPECT_EQ(file_extension("archive."), "");
}

TEST_F(ShellCommands, TrayClipboardDialogsPlatformAndExit) {
  EXPECT_EQ(call("shell_tray_set",
                 R"({"tooltip": "Vimo", "menu": [{"id": "show", "text": "Show",
                     "accelerator": "ctrl+shift+space"}, {"separator": true},
                     {"id": "quit", "text": "Quit", "enabled": false}]})"),
            "ok null");
  // Items are counted from 0. The bad item refuses the whole menu, so this call adds no entry to
  // the log checked below.
  EXPECT_EQ(call("shell_tray_set", R"({"menu": [{"text": "no id"}]})"),
            R"(error "tray menu item 0: no `id` text")");
  EXPECT_EQ(call("shell_clipboard_write_text", R"({"text": "3 + 4 = 7"})"), "ok null");
  EXPECT_EQ(shell_.clipboard(), "3 + 4 = 7");
  EXPECT_EQ(call("shell_file_dialog", R"({"directory": true})"), "ok null");  // cancelled
  EXPECT_EQ(call("shell_deep_link_start_links"), "ok []");
  EXPECT_EQ(call("current_platform"), R"(ok "linux")");
  // A Linux exit status has eight bits, so 256 would reach the parent process as 0, a success; the
  // command refuses it instead.
  EXPECT_EQ(call("shell_process_exit", R"({"code": 256})"), R"(error "invalid exit code 256")");
  EXPECT_EQ(call("shell_process_exit"), "ok null");
  // The separator counts as an item, hence menu=3, and "-" stands for the icon that was not given.
  // The text "3 + 4 = 7" is 9 bytes, and an exit without a code is logged as 0.
  EXPECT_EQ(shell_.operations(),
            (std::vector<std::string>{
                "tray_set tooltip=Vimo icon=- menu=3", "clipboard_write_text 9 bytes",
                "file_dialog save=false directory=true multiple=false", "process_exit 0"}));
}

// Pages raise only their own events; the core's (deep links, tray clicks, showing the
// window) and unknown names are refused and raise nothing.
TEST_F(ShellCommands, EmitRaisesOnlyThePagesOwnEvents) {
  EXPECT_EQ(call("shell_emit", R"({"event": "change-app-store", "payload": {"language": "zh"}})"),
            "ok null");
  EXPECT_EQ(call("shell_emit", R"({"event": "refresh-window-size"})"), "ok null");
  // Names must match exactly: "Theme-Changed" is refused although "theme-changed" is allowed, and
  // so are the empty name and names that merely resemble a listed one.
  for (std::string_view event : {"deep-link", "tray-menu-click", "show-vimo", "", "Theme-Changed",
                                 "selection-text", "change-selection-store"}) {
    std::string args = json::to_compact(json::Object{{"event", std::string(event)}});
    EXPECT_EQ(call("shell_emit", args),
              fmt::format(R"(error "pages cannot raise the event `{}`")", event));
  }
  EXPECT_TRUE(call("shell_emit", R"({"payload": 1})").starts_with("error ")) << "no event name";
  // The sink holds just the two accepted events, in order, and a payload left out is delivered as
  // null.
  EXPECT_EQ(events_.emitted(), (std::vector<std::string>{R"(change-app-store {"language":"zh"})",
                                                         "refresh-window-size null"}));
}

TEST(TrayMenu, ItemsAreCheckedOneByOne) {
  struct Case {
    std::string_view menu, error;
  };
  // The separator row shows that a separator needs neither `id` nor `text` and still takes a
  // number, so the bad item after it is item 1. An empty `id` is refused like a missing one.
  const Case cases[] = {
      {R"({})", "the tray menu must be a list of items"},
      {R"([1])", "tray menu item 0: not an object"},
      {R"([{"separator": true}, {"id": "", "text": "x"}])", "tray menu item 1: no `id` text"},
      {R"([{"id": "a"}])", "tray menu item 0: no `text`"},
      {R"([{"id": "a", "text": "A", "accelerator": 5}])",
       "tray menu item 0: `accelerator` is not a text"},
      {R"([{"id": "a", "text": "A", "enabled": "yes"}])",
       "tray menu item 0: `enabled` is not a boolean"},
  };
  for (const Case& c : cases) {
    auto items = parse_tray_menu(*json::parse(c.menu));
    // An assert, not an expect: reading `error()` from a result that holds a value is not allowed,
    // so the test has to end here.
    ASSERT_FALSE(items.has_value()) << c.menu;
    EXPECT_EQ(items.error(), c.error);
  }
  // A null accelerator is accepted as if it were left out, while the number 5 above is an error.
  // `enabled` is true when the page does not send it.
  auto items = parse_tray_menu(
      *json::parse(R"([{"id": "a", "text": "A", "accelerator": null}, {"separator": true}])"));
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].id, "a");
  EXPECT_TRUE((*items)[0].enabled);
  EXPECT_TRUE((*items)[1].separator);
}

}  // namespace
}  // namespace vimo::shell
