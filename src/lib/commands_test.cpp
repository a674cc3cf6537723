/*
 * Sends named commands with JSON arguments through a dispatcher and compares the replies, mostly
 * as compact JSON, with the expected texts. The fixture's core, event sink, HTTP hook and
 * launch-at-login fake hold the state, so a test can prepare a failure, call a command and then
 * look at what changed. Replies arrive through a callback, which the fixture turns into a blocking
 * call; the concurrency test uses the callback directly. Tests of stored launch-at-login choices
 * also redirect the configuration folder, and one of them uses the real desktop entry.
 */
#include "src/dispatch/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/autostart/xdg_autostart.h"
#include "src/extension/built_in/calculator/calculator_source.h"
#include "src/lib/testing/test_core.h"
#include "src/ports/recording_event_sink.h"
#include "tests/support/temp_dir.h"

namespace vimo {
namespace {

using dispatch::Dispatcher;
using dispatch::Reply;

// Keeps the notifications in arrival order, so a test can tell a missing notification from a
// repeated one.
class RecordingHttpClient : public settings::HttpClientHook {
 public:
  void allow_self_signature_changed(bool allow) override { changes.push_back(allow); }
  std::vector<bool> changes;
};

// Launch at login held in memory, with switches for failures. `enable` can be held
// until the test opens `gate`, to keep a set-up running.
class FakeAutostart : public autostart::Autostart {
 public:
  // The failure switches are plain bools: set them while no command is running. The atomics below
  // may be read while a command is in progress.
  autostart::Result<bool> is_enabled() override {
    if (fail_read) return std::unexpected(autostart::Error{"entry unreadable"});
    return enabled.load();
  }
  autostart::Result<void> enable() override {
    // Counted before the wait and before a failure, so the count means attempts, and a test can
    // see that a held call has arrived.
    ++enable_calls;
    // A promise hands out its future once, so one held `enable` per fake is the limit; a second
    // would throw.
    if (hold_enable) gate.get_future().wait();
    if (fail_enable) return std::unexpected(autostart::Error{"enable refused"});
    enabled = true;
    return {};
  }
  autostart::Result<void> disable() override {
    ++disable_calls;
    // A refused switch leaves `enabled` as it was, so the commands see an entry that did not
    // change.
    if (fail_disable) return std::unexpected(autostart::Error{"disable refused"});
    enabled = false;
    return {};
  }
  std::atomic<bool> enabled{false};
  std::atomic<int> enable_calls{0};
  std::atomic<int> disable_calls{0};
  bool fail_read = false;
  bool fail_enable = false;
  bool fail_disable = false;
  bool hold_enable = false;
  std::promise<void> gate;
};

// Every command against in-memory services, and a way to call one and wait for its reply.
class CommandsTest : public ::testing::Test {
 protected:
  // Waits for the reply, whether the callback runs inside `invoke` or later on another thread. The
  // callback refers to the local promise, which the wait keeps alive. The name must be a known
  // command: an unknown one brings no callback, and the wait would not end.
  Reply call(Dispatcher& dispatcher, std::string_view name, std::string_view args_text) {
    std::promise<Reply> reply;
    auto args = json::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    bool handled =
        dispatcher.invoke(name, std::move(*args), [&](Reply r) { reply.set_value(std::move(r)); });
    EXPECT_TRUE(handled) << name;
    return reply.get_future().get();
  }
  // A string reply keeps its JSON quotes, so a text answer is compared as "\"no change\"" and an
  // empty one as "null".
  static std::string text(const Reply& reply) { return json::to_compact(reply.value); }
  // Dispatchers made here share the fixture's services, so state set through one is visible
  // through another. The dispatcher is a local of the test and goes before the services it was
  // built on.
  Dispatcher dispatcher() { return core_.dispatcher(events_, autostart_, &http_client_); }

  // Declared first because the references below bind to its members, and members are initialised
  // in declaration order.
  vimo::testing::TestCore core_;
  RecordingEventSink events_;
  RecordingHttpClient http_client_;
  FakeAutostart autostart_;
  setup::AppLang& app_lang_ = core_.app_lang;
  setup::SetupGuard& setup_ = core_.setup;
  RecordingWindowHost& windows_ = core_.windows;
};

// The page sees these texts as they are, so the argument name, the command name and the reason are
// compared in full.
TEST_F(CommandsTest, ArgumentsAreReadInOrderWithExactTexts) {
  Dispatcher dispatcher = this->dispatcher();
  struct Case {
    std::string_view command, args, error;
  };
  for (const Case& c : {
           Case{"backend_setup", "{}",
                "invalid args `appLang` for command `backend_setup`: command backend_setup missing "
                "required key appLang"},
           Case{"change_autostart", R"({"open": "yes"})",
                "invalid args `open` for command `change_autostart`: invalid type: string \"yes\", "
                "expected a boolean"},
           Case{"chat_history", R"({"serverId": "s", "size": 1})",
                "invalid args `from` for command `chat_history`: command chat_history missing "
                "required key from"},
           Case{"change_window_height", R"({"height": -1})",
                "invalid args `height` for command `change_window_height`: invalid number"},
           Case{"get_user_profiles", R"({"serverId": null})",
                "invalid args `serverId` for command `get_user_profiles`: invalid type: null, "
                "expected a string"},
           Case{"datasource_search", R"({"id": "x", "queryParams": [1]})",
                "invalid args `queryParams` for command `datasource_search`: invalid type: "
                "number, expected a string"},
           // Earlier keys are read first: `serverId` fails before `from`.
           Case{"session_chat_history", R"({"sessionId": "a", "from": "x"})",
                "invalid args `serverId` for command `session_chat_history`: command "
                "session_chat_history missing required key serverId"},
       }) {
    Reply reply = call(dispatcher, c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command;
    // The expected text goes through the same JSON writer as the reply, so the quotes inside
    // `"yes"` are escaped alike on both sides.
    EXPECT_EQ(text(reply), json::to_compact(json::Value(c.error)));
  }
}

// Reaching the server lookup is the proof that the arguments were accepted: a reading error would
// have been an "invalid args" text.
TEST_F(CommandsTest, OptionalArgumentsMayBeMissingOrNullAndExtraKeysAreIgnored) {
  Dispatcher dispatcher = this->dispatcher();
  // Reading passes; the command then finds no server "s".
  for (std::string_view args :
       {R"({"serverId": "s", "from": 0, "size": 10})",
        R"({"serverId": "s", "from": 0, "size": 10, "query": null, "x": 1})"}) {
    Reply reply = call(dispatcher, "chat_history", args);
    EXPECT_EQ(text(reply), R"({"ServerNotFound":{"id":"s"}})");
  }
}

// No server named "ghost" is registered, so a command that needs one gets as far as the lookup
// without any network. The replies differ in shape from command to command, and the table fixes
// which one answers which.
TEST_F(CommandsTest, AssistantAttachmentAndSpeechCommandsAreWired) {
  Dispatcher dispatcher = this->dispatcher();
  struct Case {
    std::string_view command, args;
    bool ok;
    std::string_view reply;
  };
  // Some commands return the lookup error as it is; the two attachment commands using the second
  // form wrap it as the source of an HTTP request error.
  const std::string not_found = R"({"ServerNotFound":{"id":"ghost"}})";
  const std::string wrapped = R"({"HttpRequestError":{"source":{"ServerNotFound":{"id":"ghost"}}}})";
  for (const Case& c : {
           Case{"assistant_search", R"({"serverId":"ghost"})", false, not_found},
           Case{"assistant_get", R"({"serverId":"ghost","assistantId":"../a"})", false, not_found},
           Case{"assistant_get_multi", R"({"assistantId":"a"})", true, "null"},
           Case{"upload_attachment", R"({"serverId":"ghost","filePaths":[]})", false, not_found},
           Case{"get_attachment_by_ids", R"({"serverId":"ghost","attachments":["a"]})", false,
                wrapped},
           Case{"delete_attachment", R"({"serverId":"ghost","id":"a"})", false, wrapped},
           Case{"transcription", R"({"serverId":"ghost","audioContent":"{}"})", false,
                R"("Failed to initiate transcription: no Vimo server with specific ID 'ghost' exists")"},
           Case{"synthesize", R"({"clientId":"c","serverId":"ghost","voice":"v","content":"hi"})",
                false, not_found},
       }) {
    Reply reply = call(dispatcher, c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.command;
    EXPECT_EQ(text(reply), c.reply) << c.command;
  }
  // A single string is not accepted in place of a list, and the error names the argument instead
  // of the server, so reading comes before the lookup.
  Reply bad = call(dispatcher, "upload_attachment", R"({"serverId":"s","filePaths":"a.txt"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_THAT(text(bad),
              ::testing::HasSubstr("invalid args `filePaths` for command `upload_attachment`"));
}

TEST_F(CommandsTest, UnknownNamesAreNotHandled) {
  Dispatcher dispatcher = this->dispatcher();
  // Matching is exact: a capital letter, a trailing space, the empty name and a bare prefix are
  // all refused.
  for (std::string_view name : {"App_log_dir", "app_log_dir ", "", "nope", "apis_"}) {
    // A refused name returns false without touching the callback; the callback would fail the test
    // if it ran.
    EXPECT_FALSE(dispatcher.invoke(name, json::Object(), [](Reply) { FAIL(); })) << name;
  }
  EXPECT_TRUE(dispatcher.is_immediate("app_log_dir"));
  EXPECT_FALSE(dispatcher.is_immediate("query_vimo_fusion"));
}

TEST_F(CommandsTest, AppLogDirAnswersTheLogFolder) {
  Dispatcher dispatcher = this->dispatcher();
  Reply reply = call(dispatcher, "app_log_dir", "{}");
  ASSERT_TRUE(reply.ok);
  ASSERT_TRUE(reply.value.is_string());
  // Just the end of the path is compared, because the folders before it depend on the machine.
  EXPECT_THAT(reply.value.as_string(), ::testing::EndsWith("Vimo AI/logs"));
}

TEST_F(CommandsTest, ExtensionCommandsReadManifests) {
  Dispatcher dispatcher = this->dispatcher();
  // A complete quicklink manifest; the same text serves the compatibility check and the command
  // that works out what opening it does.
  const std::string quicklink = R"({"extension": {"id": "q", "name": "Search", "description": "",
      "icon": "i.png", "type": "quicklink", "quicklink": {"link": "https://example.com/?q={query}"}}})";
  Reply reply = call(dispatcher, "is_extension_compatible", quicklink);
  EXPECT_EQ(text(reply), "true");
  reply = call(dispatcher, "extension_on_opened", quicklink);
  ASSERT_TRUE(reply.ok) << text(reply);
  EXPECT_THAT(text(reply), ::testing::HasSubstr("Extension"));

  // A manifest with nothing but an id fails while the argument is read, so the reply is an
  // "invalid args" error and not a plain "false".
  reply = call(dispatcher, "is_extension_compatible", R"({"extension": {"id": "q"}})");
  EXPECT_FALSE(reply.ok);
  EXPECT_THAT(text(reply), ::testing::HasSubstr(
                               "invalid args `extension` for command `is_extension_compatible`: "
                               "missing field `name`"));
  // A placeholder without a default maps to null, and one with a default maps to its text:
  // `default: 10` gives the string "10", not a number.
  reply = call(
      dispatcher, "quicklink_link_arguments",
      R"({"quicklinkLink": "https://example.com/?q={query}&n={argument_name: n, default: 10}"})");
  EXPECT_EQ(text(reply), R"({"query":null,"n":"10"})");
}

// `call` waits for one reply before sending the next command, so the recorded list must show the
// same order as the calls.
TEST_F(CommandsTest, WindowCommandsRunOnTheMainThreadInOrder) {
  Dispatcher dispatcher = this->dispatcher();
  for (auto [command, args] : {std::pair{"show_settings", "{}"},
                               {"show_check", "{}"},
                               {"hide_check", "{}"},
                               {"change_window_height", R"({"height": 300})"}}) {
    EXPECT_EQ(text(call(dispatcher, command, args)), "null") << command;
  }
  // The height command names no window in its arguments; the record shows that it acts on `main`.
  EXPECT_THAT(windows_.operations(), ::testing::ElementsAre("show settings", "show check",
                                                            "hide check", "resize main 300"));
}

// The margin on each side is half of the space left over: (1920 - 680) / 2 = 620 across and (1080
// - 590) / 2 = 245 down.
TEST(WindowPlacement, CentresWithTheFullMainHeight) {
  // A 300-pixel-high main window on a 1080-pixel monitor sits 245 pixels below its top.
  EXPECT_EQ(centered_position({0, 0, 1920, 1080}, 680, 590), std::pair(620, 245));
  // The monitor's origin is added to the margins, and it may be negative. Across, (1920 - 681) / 2
  // is 619 in whole pixels, and -1920 + 619 = -1301; down, 100 + 245 = 345.
  EXPECT_EQ(centered_position({-1920, 100, 1920, 1080}, 681, 590), std::pair(-1301, 345));
}

TEST_F(CommandsTest, SelectionFlagIsStoredAndAnnounced) {
  Dispatcher dispatcher = this->dispatcher();
  // The switch starts off, so the later "true" can only come from the set command.
  EXPECT_EQ(text(call(dispatcher, "get_selection_enabled", "{}")), "false");
  EXPECT_EQ(text(call(dispatcher, "set_selection_enabled", R"({"enabled": true})")), "null");
  EXPECT_EQ(text(call(dispatcher, "get_selection_enabled", "{}")), "true");
  // One change gives one event; the two reads around it announce nothing.
  EXPECT_THAT(events_.emitted(), ::testing::ElementsAre(R"(selection-enabled {"enabled":true})"));
  // The path is tidied as text and need not exist: `.` disappears and `b/..` cancels out, which
  // leaves `/a/c`.
  EXPECT_EQ(text(call(dispatcher, "path_absolute", R"({"path": "/a/./b/../c"})")), R"("/a/c")");
}

TEST_F(CommandsTest, PageLogLinesNeedAKnownLevel) {
  Dispatcher dispatcher = this->dispatcher();
  EXPECT_TRUE(call(dispatcher, "shell_log", R"({"level": "warn", "message": "m"})").ok);
  // An unknown level is an error of the command itself, after its arguments were read, so the
  // reply lacks the "invalid args" prefix.
  Reply reply = call(dispatcher, "shell_log", R"({"level": "loud", "message": "m"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(text(reply), R"("unknown log level 'loud'")");
}

TEST_F(CommandsTest, FusionAnswersACalculationWithTheCalculatorHit) {
  // The search asks the sources registered with the core, so the calculator has to be added before
  // the query is sent.
  core_.search_sources.register_source(
      std::make_shared<extension::calculator::CalculatorSource>(core_.runtime));
  Dispatcher dispatcher = this->dispatcher();
  // The query has a space at both ends; the payload checked below holds "1+2", so the spaces are
  // trimmed before the calculation is reported.
  Reply reply = call(dispatcher, "query_vimo_fusion",
                     R"({"from": 0, "size": 10, "queryStrings": {"query": " 1+2 "},)"
                     R"( "queryTimeout": 5000})");
  ASSERT_TRUE(reply.ok) << text(reply);
  const json::Value& hits = *reply.value.find("hits");
  // Checked with an assertion because the next line indexes the first hit.
  ASSERT_EQ(hits.as_array().size(), 1u) << text(reply);
  const json::Value& hit = hits.as_array()[0];
  EXPECT_EQ(*hit.find("score"), json::Value(2000.0));
  EXPECT_EQ(*hit.find("source")->find("id"), json::Value("Calculator"));
  EXPECT_EQ(*hit.find("source")->find("type"), json::Value("local"));
  const json::Value& doc = *hit.find("document");
  EXPECT_EQ(*doc.find("id"), json::Value("Calculator"));
  EXPECT_EQ(*doc.find("category"), json::Value("Calculator"));
  EXPECT_EQ(json::to_compact(*doc.find("source")),
            R"({"type":"local","name":"Calculator","id":"Calculator","icon":"font_Calculator"})");
  EXPECT_EQ(json::to_compact(*doc.find("payload")),
            R"({"query":{"type":"sum","value":"1+2"},)"
            R"("result":{"value":"3","toZh":"叁","toEn":"Three"}})");
  // The total agrees with the single hit, and an empty `failed` list shows that no source reported
  // an error.
  EXPECT_EQ(*reply.value.find("total_hits"), json::Value(1));
  EXPECT_EQ(*reply.value.find("failed"), json::Value(json::Array{}));

  // Text that is no calculation finds nothing.
  reply =
      call(dispatcher, "query_vimo_fusion",
           R"({"from": 0, "size": 10, "queryStrings": {"query": "hello"}, "queryTimeout": 5000})");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(text(reply), R"({"failed":[],"hits":[],"total_hits":0})");

  reply =
      call(dispatcher, "query_vimo_fusion",
           R"({"from": 0, "size": 10, "queryStrings": {"datasource": "x"}, "queryTimeout": 5})");
  // A data source without its query source is a faulty request, so the whole command fails instead
  // of answering with an empty result.
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(text(reply), R"("[querysource] has to be provided if [datasource] is set")");
}

TEST_F(CommandsTest, SearchSettingsCommands) {
  Dispatcher dispatcher = this->dispatcher();
  // The default weight is one, written with its fraction: the reply text is "1.0", not "1".
  EXPECT_EQ(text(call(dispatcher, "get_local_query_source_weight", "{}")), "1.0");
  EXPECT_TRUE(call(dispatcher, "set_local_query_source_weight", R"({"value": 0.5})").ok);
  EXPECT_EQ(text(call(dispatcher, "get_local_query_source_weight", "{}")), "0.5");
  Reply reply = call(dispatcher, "set_local_query_source_weight", R"({"value": "heavy"})");
  EXPECT_FALSE(reply.ok);

  EXPECT_EQ(text(call(dispatcher, "get_allow_self_signature", "{}")), "false");
  // Three writes, one real change: false equals the default, the first true differs from it, and
  // the second true repeats it. The HTTP client is told about the middle one alone.
  EXPECT_TRUE(call(dispatcher, "set_allow_self_signature", R"({"value": false})").ok);
  EXPECT_TRUE(call(dispatcher, "set_allow_self_signature", R"({"value": true})").ok);
  EXPECT_TRUE(call(dispatcher, "set_allow_self_signature", R"({"value": true})").ok);
  EXPECT_EQ(text(call(dispatcher, "get_allow_self_signature", "{}")), "true");
  EXPECT_EQ(http_client_.changes, std::vector<bool>{true});
  EXPECT_TRUE(dispatcher.is_immediate("get_local_query_source_weight"));
}

// Points XDG_CONFIG_HOME at a fresh folder for one test.
class ConfigHome {
 public:
  // Members are constructed before this body runs, so the variable names a folder that already
  // exists. The final argument replaces a value set earlier.
  ConfigHome() { ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1); }
  // The user's stored choice, kept apart from the desktop entry below; the two can disagree, and
  // several tests make them do so.
  std::filesystem::path record() const { return dir_ / "rs.vimo.app" / "autostart.txt"; }
  std::filesystem::path entry() const { return dir_ / "autostart" / "rs.vimo.app.desktop"; }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
};

// A file that cannot be opened gives an empty string, so a missing record shows up as a failed
// comparison.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, since opening the stream would fail without them.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST_F(CommandsTest, BackendSetupRunsOnceAndKeepsTheFirstLanguage) {
  ConfigHome home;
  Dispatcher dispatcher = this->dispatcher();
  // No language is known before the set-up; the first successful call provides it.
  EXPECT_FALSE(app_lang_.get_app_lang().has_value());

  // A fresh installation: no record, so launch at login is switched on.
  Reply first = call(dispatcher, "backend_setup", R"({"appLang":"en"})");
  EXPECT_TRUE(first.ok) << text(first);
  EXPECT_EQ(text(first), "null");
  EXPECT_EQ(app_lang_.get_app_lang(), setup::Lang::en);
  EXPECT_TRUE(autostart_.enabled);
  // The set-up switches the entry on but writes no record: the record belongs to an explicit
  // choice made with `change_autostart`.
  EXPECT_FALSE(std::filesystem::exists(home.record()));

  // A reloaded page: nothing changes, not even the language, and nothing is repaired.
  autostart_.enabled = false;
  Reply again = call(dispatcher, "backend_setup", R"({"appLang":"zh"})");
  EXPECT_EQ(text(again), "null");
  EXPECT_EQ(app_lang_.get_app_lang(), setup::Lang::en);
  // Still the one attempt from the first call. The entry was switched off by hand just before, so
  // a second repair would have raised the count and turned it on again.
  EXPECT_EQ(autostart_.enable_calls, 1);
  EXPECT_FALSE(autostart_.enabled);

  // Even a language the set-up would refuse: the set-up is done.
  EXPECT_TRUE(call(dispatcher, "backend_setup", R"({"appLang":"fr"})").ok);
}

TEST_F(CommandsTest, UpdateAppLangSwitchesTheLanguage) {
  Dispatcher dispatcher = this->dispatcher();
  EXPECT_TRUE(call(dispatcher, "update_app_lang", R"({"lang":"zh"})").ok);
  EXPECT_EQ(app_lang_.get_app_lang(), setup::Lang::zh);
  // The short language names map to fuller header values: `zh` becomes "zh_CN" and `en` becomes
  // "en_US".
  EXPECT_EQ(setup::lang_header_value(*app_lang_.get_app_lang()), "zh_CN");
  EXPECT_TRUE(call(dispatcher, "update_app_lang", R"({"lang":"en"})").ok);
  EXPECT_EQ(setup::lang_header_value(*app_lang_.get_app_lang()), "en_US");

  // Anything but the two exact texts is refused and changes nothing.
  for (std::string_view bad :
       {R"({"lang":"EN"})", R"({"lang":"en "})", R"({"lang":""})", R"({"lang":"zh_CN"})"}) {
    Reply reply = call(dispatcher, "update_app_lang", bad);
    EXPECT_FALSE(reply.ok) << bad;
    EXPECT_THAT(text(reply), ::testing::StartsWith("\"Invalid language: ")) << bad;
  }
  // The language set before the loop is still in place after four refusals.
  EXPECT_EQ(app_lang_.get_app_lang(), setup::Lang::en);
}

TEST_F(CommandsTest, BackendSetupWithAnInvalidLanguageLeavesTheSetUpToALaterCall) {
  ConfigHome home;
  Dispatcher dispatcher = this->dispatcher();
  // The language is checked before anything else takes effect: after the refusal there is no
  // stored language and no attempt on the entry.
  Reply bad = call(dispatcher, "backend_setup", R"({"appLang":"de"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(text(bad), "\"Invalid language: de\"");
  EXPECT_FALSE(app_lang_.get_app_lang().has_value());
  EXPECT_EQ(autostart_.enable_calls, 0);

  // A failed call does not use up the single run, so this one performs the set-up with its own
  // language.
  EXPECT_TRUE(call(dispatcher, "backend_setup", R"({"appLang":"zh"})").ok);
  EXPECT_EQ(app_lang_.get_app_lang(), setup::Lang::zh);
}

TEST_F(CommandsTest, ConcurrentBackendSetupsRunOnceAndBothWaitForIt) {
  ConfigHome home;
  // Holds the first set-up inside `enable`, and has to be set before the command starts.
  autostart_.hold_enable = true;
  Dispatcher dispatcher = this->dispatcher();
  // The callbacks refer to these promises, so both replies are collected before the test ends.
  std::promise<Reply> first, second;
  auto args = [](std::string_view t) { return *json::parse(t); };
  // Uses `invoke` directly because `call` would block here until the gate opens. The loop after it
  // waits until the first set-up is inside `enable`, so the second call is sure to meet a running
  // one.
  dispatcher.invoke("backend_setup", args(R"({"appLang":"en"})"),
                    [&](Reply r) { first.set_value(std::move(r)); });
  while (autostart_.enable_calls == 0) std::this_thread::yield();
  dispatcher.invoke("backend_setup", args(R"({"appLang":"zh"})"),
                    [&](Reply r) { second.set_value(std::move(r)); });
  auto second_reply = second.get_future();
  // The second call waits for the running set-up instead of answering early.
  EXPECT_EQ(second_reply.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  // Opening the gate lets the first set-up finish, and that in turn releases the second caller.
  autostart_.gate.set_value();
  EXPECT_EQ(text(first.get_future().get()), "null");
  EXPECT_EQ(text(second_reply.get()), "null");
  // The second call got the same success without doing the work: one attempt on the entry, and the
  // language of the first call stands.
  EXPECT_EQ(autostart_.enable_calls, 1);
  EXPECT_EQ(app_lang_.get_app_lang(), setup::Lang::en);
}

// Launch at login is a side task of the set-up: its failure is not passed to the page, and the
// set-up still counts as done.
TEST_F(CommandsTest, AFailedAutostartRepairDoesNotStopTheSetUp) {
  ConfigHome home;
  autostart_.fail_enable = true;
  Dispatcher dispatcher = this->dispatcher();
  EXPECT_EQ(text(call(dispatcher, "backend_setup", R"({"appLang":"en"})")), "null");
  EXPECT_TRUE(setup_.done());
  // One attempt was made and refused; there is no immediate retry.
  EXPECT_EQ(autostart_.enable_calls, 1);
}

TEST_F(CommandsTest, ChangeAutostartSwitchesTheEntryThenTheRecord) {
  ConfigHome home;
  Dispatcher dispatcher = this->dispatcher();
  autostart_.enabled = true;

  // The entry is already on and no record exists. Asking for "on" is refused as no change and
  // leaves the record unwritten.
  Reply same = call(dispatcher, "change_autostart", R"({"open":true})");
  EXPECT_FALSE(same.ok);
  EXPECT_EQ(text(same), "\"no change\"");
  EXPECT_FALSE(std::filesystem::exists(home.record()));

  EXPECT_EQ(text(call(dispatcher, "change_autostart", R"({"open":false})")), "null");
  EXPECT_FALSE(autostart_.enabled);
  // The record holds the bare word without a line break, hence the exact comparison.
  EXPECT_EQ(read_file(home.record()), "false");

  EXPECT_EQ(text(call(dispatcher, "change_autostart", R"({"open":true})")), "null");
  EXPECT_EQ(read_file(home.record()), "true");
  // Only the record itself is left in the folder: no temporary files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.record().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(CommandsTest, ChangeAutostartFailures) {
  ConfigHome home;
  Dispatcher dispatcher = this->dispatcher();

  // The entry is switched before the record is written, so a refused switch leaves no record
  // claiming otherwise.
  autostart_.fail_enable = true;
  EXPECT_EQ(text(call(dispatcher, "change_autostart", R"({"open":true})")),
            "\"enable autostar failed\"");
  EXPECT_FALSE(std::filesystem::exists(home.record()));

  // Set to on so that asking for "off" is a real change and gets as far as the refusing `disable`.
  autostart_.enabled = true;
  autostart_.fail_disable = true;
  EXPECT_EQ(text(call(dispatcher, "change_autostart", R"({"open":false})")),
            "\"disable autostar failed\"");

  // Both switches are set now, and the read error is the one reported: the current state is read
  // before a switch is tried.
  autostart_.fail_read = true;
  EXPECT_EQ(text(call(dispatcher, "change_autostart", R"({"open":false})")),
            "\"entry unreadable\"");
  autostart_.fail_read = false;
  autostart_.fail_disable = false;

  // The configuration folder's place is taken by a file: the entry is already switched,
  // the record cannot follow.
  write_file(home.path() / "rs.vimo.app", "not a folder");
  EXPECT_EQ(text(call(dispatcher, "change_autostart", R"({"open":false})")),
            "\"creating app config directory failed\"");
  EXPECT_FALSE(autostart_.enabled);
  // Once the folder can be made, a retry writes the record instead of answering
  // "no change", so the next start keeps the user's choice.
  std::filesystem::remove(home.path() / "rs.vimo.app");
  // The entry is already off, yet the missing record makes this a change. A missing record agrees
  // with "on", as the previous test shows, but not with "off". Once the record says "false", the
  // same request on the next line is no change.
  EXPECT_EQ(text(call(dispatcher, "change_autostart", R"({"open":false})")), "null");
  EXPECT_EQ(read_file(home.record()), "false");
  EXPECT_EQ(text(call(dispatcher, "change_autostart", R"({"open":false})")), "\"no change\"");

  EXPECT_EQ(text(call(dispatcher, "change_autostart", R"({})")),
            "\"invalid args `open` for command `change_autostart`: command change_autostart "
            "missing required key open\"");
}

// With both `XDG_CONFIG_HOME` and `HOME` unset there is nothing to derive a configuration folder
// from, and the command says so.
TEST_F(CommandsTest, ChangeAutostartWithoutAConfigurationFolder) {
  ::unsetenv("XDG_CONFIG_HOME");
  // Copied into a string before the variable is removed, because the pointer from `getenv` need
  // not stay valid after that.
  std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
  ::unsetenv("HOME");
  Dispatcher dispatcher = this->dispatcher();
  EXPECT_EQ(text(call(dispatcher, "change_autostart", R"({"open":true})")),
            "\"not found app config directory\"");
  // The environment belongs to the whole process, so `HOME` is put back for the tests that follow.
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
}

// The same commands with the desktop's real autostart entry.
TEST_F(CommandsTest, AutostartWithTheXdgEntry) {
  ConfigHome home;
  // The program path contains a space on purpose. The object is declared before the dispatcher
  // that uses it, so it is destroyed after it.
  autostart::XdgAutostart xdg("/opt/My Apps/vimo");
  Dispatcher dispatcher = core_.dispatcher(events_, xdg);

  EXPECT_EQ(text(call(dispatcher, "change_autostart", R"({"open":true})")), "null");
  // The line breaks on both sides pin the complete line: the path is wrapped in quotes, so the
  // space does not split it, and nothing follows it.
  EXPECT_THAT(read_file(home.entry()), ::testing::HasSubstr("\nExec=\"/opt/My Apps/vimo\"\n"));
  EXPECT_EQ(read_file(home.record()), "true");

  // The user removed the entry behind the program's back: the set-up puts it back.
  std::filesystem::remove(home.entry());
  // The record still says "true" while the entry is gone, and the set-up restores the entry to
  // match the record.
  EXPECT_EQ(text(call(dispatcher, "backend_setup", R"({"appLang":"en"})")), "null");
  EXPECT_TRUE(std::filesystem::exists(home.entry()));

  EXPECT_EQ(text(call(dispatcher, "change_autostart", R"({"open":false})")), "null");
  // Switching off deletes the entry file instead of marking it disabled, and the record keeps the
  // choice for the next start.
  EXPECT_FALSE(std::filesystem::exists(home.entry()));
  EXPECT_EQ(read_file(home.record()), "false");
}

}  // namespace
}  // namespace vimo
