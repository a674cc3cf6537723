// Every command of the program through the dispatcher with arguments a careless or hostile
// page could send: none at all, arguments that are no object, each argument of the wrong
// JSON type, and values of the right type that are hostile (empty, 1 MiB, control and NUL
// characters, invalid UTF-8, paths outside the user's folders or that do not exist, huge,
// negative and fractional numbers, JSON nested as deep as the reader allows). Every call
// must answer, a value or an error, within a generous bound, and the core must still answer
// afterwards.
//
// The core runs over a private home and the recording shell: nothing is opened, grabbed,
// shown or ended on the machine. File dialogs answer that the user cancelled.
//
// The table below holds every command with its arguments in the order the command reads
// them; a command missing from it fails the test, so a new command joins it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/reader.h"
#include "lib/json/value.h"
#include "lib/json/writer.h"
#include "src/dispatch/command_names.h"
#include "src/dispatch/dispatcher.h"
#include "src/lib/testing/test_core.h"
#include "src/ports/recording_event_sink.h"
#include "src/shell/host/memory_autostart.h"
#include "src/shell/host/recording_shell.h"
#include "src/shortcut/hotkey_registry.h"
#include "src/shortcut/main_window.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vimo {
namespace {

using dispatch::Reply;

// A ceiling for one reply on a busy two-core machine; no command should come near it.
constexpr auto kReplyBound = std::chrono::seconds(30);

enum class Kind {
  kBool,
  kU32,
  kU64,
  kNumber,   // any JSON number
  kText,
  kTexts,    // a list of texts
  kTextMap,  // an object of texts
  kAny,      // any JSON value
  kObject,   // any JSON object
  kRecord,   // a record: one of `records`, every "@" text in it taking the hostile text
};

struct Arg {
  std::string_view key;
  Kind kind;
  bool optional = false;
  std::vector<std::string_view> records = {};
};

Arg boolean(std::string_view key) { return {key, Kind::kBool}; }
Arg u32(std::string_view key) { return {key, Kind::kU32}; }
Arg u64(std::string_view key) { return {key, Kind::kU64}; }
Arg number(std::string_view key) { return {key, Kind::kNumber}; }
Arg text(std::string_view key) { return {key, Kind::kText}; }
Arg texts(std::string_view key) { return {key, Kind::kTexts}; }
Arg text_map(std::string_view key) { return {key, Kind::kTextMap}; }
Arg any(std::string_view key) { return {key, Kind::kAny}; }
Arg object(std::string_view key) { return {key, Kind::kObject}; }
Arg record(std::string_view key, std::vector<std::string_view> forms) {
  return {key, Kind::kRecord, false, std::move(forms)};
}
Arg optional(Arg arg) {
  arg.optional = true;
  return arg;
}

const std::vector<std::string_view> kBundle = {
    R"({"developer":"@","extension_id":"@","sub_extension_id":"@"})",
    R"({"developer":null,"extension_id":"@","sub_extension_id":null})"};
const std::vector<std::string_view> kExtension = {
    R"({"id":"@","name":"@","description":"@","icon":"@","type":"quicklink",
        "quicklink":{"link":"@"}})",
    R"({"id":"@","name":"@","description":"@","icon":"@","type":"command",
        "action":{"exec":"@","args":["@"]}})"};
// Commands run only programs named by the hostile texts: none of them is one.
const std::vector<std::string_view> kOnOpened = {
    R"({"Application":{"app_path":"@"}})",
    R"({"Document":{"url":"@"}})",
    R"({"Extension":{"ty":{"Quicklink":{"link":{"components":[{"StaticStr":"@"},
        {"DynamicPlaceholder":{"argument_name":"@","default":"@"}}]},"open_with":"@"}},
        "settings":null,"permission":null}})",
    R"({"Extension":{"ty":{"View":{"name":"@","icon":"@","page":"@","ui":null}},
        "settings":null,"permission":{"fs":[{"path":"@","access":["read"]}],"api":["@"]}}})",
    R"({"Extension":{"ty":{"Command":{"action":{"exec":"@","args":["@"]}}},
        "settings":{"hide_before_open":true},"permission":null}})"};
const std::vector<std::string_view> kFileSearchConfig = {
    R"({"search_paths":["@"],"exclude_paths":["@"],"file_types":["@"],"search_by":"Name"})"};
const std::vector<std::string_view> kExtensionType = {R"("quicklink")", R"("view")"};

struct Row {
  std::string_view command;
  std::vector<Arg> args;
};

// Every command and its arguments, in the order the command reads them.
const std::vector<Row>& command_rows() {
  static const std::vector<Row> rows = {
      {"backend_setup", {text("appLang")}},
      {"pending_commands", {}},
      {"update_app_lang", {text("lang")}},
      {"change_autostart", {boolean("open")}},
      {"change_shortcut", {text("key")}},
      {"get_current_shortcut", {}},
      {"unregister_shortcut", {}},
      {"show_vimo", {}},
      {"hide_vimo", {}},
      {"show_settings", {}},
      {"show_check", {}},
      {"hide_check", {}},
      {"change_window_height", {u32("height")}},
      {"get_file_icon", {text("path")}},
      {"path_absolute", {text("path")}},
      {"app_log_dir", {}},
      {"shell_log", {text("level"), text("message")}},
      {"set_selection_enabled", {boolean("enabled")}},
      {"get_selection_enabled", {}},
      {"get_selection_store", {}},
      {"set_selection_store", {object("state")}},
      {"current_platform", {}},
      {"shell_window_show", {text("label")}},
      {"shell_window_hide", {text("label")}},
      {"shell_window_set_focus", {text("label")}},
      {"shell_window_is_visible", {text("label")}},
      {"shell_window_size", {text("label")}},
      {"shell_window_set_size", {text("label"), u32("width"), u32("height")}},
      {"shell_window_position", {text("label")}},
      {"shell_window_set_position", {text("label"), number("x"), number("y")}},
      {"shell_window_set_always_on_top", {text("label"), boolean("onTop")}},
      {"shell_window_create", {text("label"), optional(u32("width")), optional(u32("height"))}},
      {"shell_window_set_state", {text("label"), text("state"), boolean("on")}},
      {"shell_window_state", {text("label"), text("state")}},
      {"shell_window_center", {text("label"), optional(boolean("onCursorMonitor"))}},
      {"shell_monitor_from_cursor", {}},
      {"shell_capture_targets", {text("kind")}},
      {"shell_capture", {text("kind"), u64("id")}},
      {"shell_file_metadata", {text("path")}},
      {"shell_tray_set", {optional(text("tooltip")), optional(text("icon")), optional(any("menu"))}},
      {"shell_clipboard_write_text", {text("text")}},
      {"shell_file_dialog",
       {optional(boolean("save")), optional(boolean("directory")), optional(boolean("multiple")),
        optional(text("title")), optional(text("defaultPath")), optional(texts("filters"))}},
      {"shell_deep_link_start_links", {}},
      {"shell_emit", {text("event"), optional(any("payload"))}},
      {"shell_process_exit", {optional(u32("code"))}},
      {"check_update", {optional(boolean("snapshot"))}},
      {"download_and_install_update", {text("version"), text("clientId")}},
      {"relaunch_app", {}},
      {"shell_autostart_is_enabled", {}},
      {"open", {record("onOpened", kOnOpened), optional(object("extraArgs"))}},
      {"shell_open_url", {text("url")}},
      {"shell_reveal_item", {text("path")}},
      {"query_vimo_fusion",
       {u64("from"), u64("size"), text_map("queryStrings"), u64("queryTimeout")}},
      {"get_allow_self_signature", {}},
      {"set_allow_self_signature", {boolean("value")}},
      {"get_local_query_source_weight", {}},
      {"set_local_query_source_weight", {number("value")}},
      {"add_vimo_server", {text("endpoint")}},
      {"list_vimo_servers", {}},
      {"enable_server", {text("id")}},
      {"disable_server", {text("id")}},
      {"remove_vimo_server", {text("id")}},
      {"logout_vimo_server", {text("id")}},
      {"refresh_vimo_server_info", {text("id")}},
      {"start_sso_sign_in", {text("serverId")}},
      {"handle_sso_callback", {text("serverId"), text("requestId"), text("code")}},
      {"get_user_profiles", {text("serverId")}},
      {"get_system_settings", {text("serverId")}},
      {"get_connectors_by_server", {text("id")}},
      {"get_app_search_source", {}},
      {"datasource_search", {text("id"), optional(texts("queryParams"))}},
      {"mcp_server_search", {text("id"), optional(texts("queryParams"))}},
      {"chat_create",
       {text("serverId"), optional(text("message")), optional(texts("attachments")),
        optional(object("queryParams")), text("clientId")}},
      {"chat_chat",
       {text("serverId"), text("sessionId"), optional(text("message")),
        optional(texts("attachments")), optional(object("queryParams")), text("clientId")}},
      {"open_session_chat", {text("serverId"), text("sessionId")}},
      {"close_session_chat", {text("serverId"), text("sessionId")}},
      {"cancel_session_chat",
       {text("serverId"), text("sessionId"), optional(object("queryParams"))}},
      {"delete_session_chat", {text("serverId"), text("sessionId")}},
      {"update_session_chat",
       {text("serverId"), text("sessionId"), optional(text("title")),
        optional(object("context"))}},
      {"session_chat_history", {text("serverId"), text("sessionId"), u32("from"), u32("size")}},
      {"chat_history", {text("serverId"), u32("from"), u32("size"), optional(text("query"))}},
      {"assistant_search", {text("serverId"), optional(texts("queryParams"))}},
      {"assistant_get", {text("serverId"), text("assistantId")}},
      {"assistant_get_multi", {text("assistantId")}},
      {"ask_ai", {text("message"), text("serverId"), text("assistantId"), text("clientId")}},
      {"upload_attachment", {text("serverId"), texts("filePaths")}},
      {"get_attachment_by_ids", {text("serverId"), texts("attachments")}},
      {"delete_attachment", {text("serverId"), text("id")}},
      {"transcription", {text("serverId"), text("audioContent")}},
      {"synthesize", {text("clientId"), text("serverId"), text("voice"), text("content")}},
      {"extension_on_opened", {record("extension", kExtension)}},
      {"quicklink_link_arguments", {any("quicklinkLink")}},
      {"is_extension_compatible", {record("extension", kExtension)}},
      {"list_extensions",
       {optional(text("query")), optional(record("extensionType", kExtensionType)),
        boolean("listEnabled")}},
      {"enable_extension", {record("bundleId", kBundle)}},
      {"disable_extension", {record("bundleId", kBundle)}},
      {"set_extension_alias", {record("bundleId", kBundle), text("alias")}},
      {"register_extension_hotkey", {record("bundleId", kBundle), text("hotkey")}},
      {"unregister_extension_hotkey", {record("bundleId", kBundle)}},
      {"is_extension_enabled", {record("bundleId", kBundle)}},
      {"list_hotkey_refusals", {}},
      {"open_third_party_extension", {record("bundleId", kBundle)}},
      {"search_extension", {optional(texts("queryParams"))}},
      {"extension_detail", {text("id")}},
      {"install_extension_from_store", {text("id")}},
      {"install_local_extension", {text("path")}},
      {"uninstall_extension", {text("developer"), text("extensionId")}},
      {"apis", {}},
      {"read_dir", {text("path"), optional(record("bundleId", kBundle))}},
      {"get_app_list", {}},
      {"get_app_search_path", {}},
      {"get_app_metadata", {text("appName"), text("appPath")}},
      {"add_app_search_path", {text("searchPath")}},
      {"remove_app_search_path", {text("searchPath")}},
      {"reindex_applications", {}},
      {"get_file_system_config", {}},
      {"is_file_indexer_installed", {}},
      {"set_file_system_config", {record("config", kFileSearchConfig)}},
  };
  return rows;
}

const Row* row_of(std::string_view command) {
  for (const Row& row : command_rows()) {
    if (row.command == command) return &row;
  }
  return nullptr;
}

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  if (!value) ADD_FAILURE() << "bad JSON in the test: " << text;
  return value ? *value : json::Value();
}

// Texts no command should trip over.
std::vector<std::string> hostile_texts() {
  return {
      "",
      std::string(1 << 20, 'a'),
      std::string("a\0b", 3) + "\x01\x1b[31m\x7f\r\n\t",
      "\xff\xfe\xc3\x28\xed\xa0\x80",  // invalid UTF-8: stray bytes, a cut pair, a surrogate
      "../../../../../../../../etc/passwd",
      "/etc/passwd",
      "/",
      "/nonexistent-vimo-folder/a/b.desktop",
      "~/x",
      "file:///etc/shadow",
      "javascript:alert(1)",
      "http://127.0.0.1:1/",
      "{}{0}%s%n%x",
      "'; DROP TABLE x; --\" } UNION { ?s ?p ?o }",
  };
}

// Replaces every "@" text inside `value` with `with`.
json::Value filled(json::Value value, const std::string& with) {
  if (value.is_string() && value.as_string() == "@") return json::Value(with);
  if (value.is_array()) {
    for (json::Value& v : value.as_array()) v = filled(std::move(v), with);
  } else if (value.is_object()) {
    for (auto& member : value.as_object()) member.value = filled(std::move(member.value), with);
  }
  return value;
}

// JSON nested `levels` deep: arrays, or objects under key "a".
json::Value nested(int levels, bool objects) {
  json::Value v = json::Value(1);
  for (int i = 0; i < levels; ++i) {
    if (objects) {
      v = json::Value(json::Object{{"a", std::move(v)}});
    } else {
      v = json::Value(json::Array{std::move(v)});
    }
  }
  return v;
}

// A well-formed value of `arg`'s kind.
json::Value plain_value(const Arg& arg) {
  switch (arg.kind) {
    case Kind::kBool: return json::Value(false);
    case Kind::kU32:
    case Kind::kU64: return json::Value(1);
    case Kind::kNumber: return json::Value(1.5);
    case Kind::kText: return json::Value("x");
    case Kind::kTexts: return parsed(R"(["x"])");
    case Kind::kTextMap: return parsed(R"({"query":"x"})");
    case Kind::kAny:
    case Kind::kObject: return json::Value(json::Object{});
    case Kind::kRecord: return filled(parsed(arg.records.front()), "x");
  }
  return json::Value();
}

// Values of the wrong JSON type for `arg` (null only where the argument is required).
std::vector<json::Value> wrong_values(const Arg& arg) {
  std::vector<std::string_view> texts;
  switch (arg.kind) {
    case Kind::kBool: texts = {"1", "\"true\"", "[]", "{}"}; break;
    case Kind::kU32:
    case Kind::kU64:
    case Kind::kNumber: texts = {"true", "\"1\"", "[1]", "{}"}; break;
    case Kind::kText: texts = {"1", "true", "[\"x\"]", "{}"}; break;
    case Kind::kTexts: texts = {"\"x\"", "[1]", "[null]", "{}", "[[\"x\"]]"}; break;
    case Kind::kTextMap: texts = {"\"x\"", "[]", "{\"query\":1}", "{\"query\":null}"}; break;
    case Kind::kAny: break;
    case Kind::kObject: texts = {"1", "\"x\"", "[]", "true"}; break;
    case Kind::kRecord: texts = {"1", "\"@\"", "[]", "true", "{}"}; break;
  }
  std::vector<json::Value> values;
  for (std::string_view t : texts) values.push_back(parsed(t));
  if (!arg.optional && arg.kind != Kind::kAny) values.emplace_back(nullptr);
  return values;
}

// Values of the right JSON type that no command should trip over.
std::vector<json::Value> hostile_values(const Arg& arg) {
  // The reader refuses a 128th level, and the arguments object is the first.
  constexpr int kDeepest = json::kMaxNesting - 1;
  std::vector<json::Value> values;
  switch (arg.kind) {
    case Kind::kBool: values = {json::Value(true), json::Value(false)}; break;
    case Kind::kU32:
    case Kind::kU64:
    case Kind::kNumber:
      for (std::string_view t : {"0", "-1", "0.5", "-0.0", "4294967295", "4294967296",
                                 "18446744073709551615", "18446744073709551616",
                                 "-9223372036854775809", "1e308", "-1e308", "5e-324",
                                 "1e999999999", "123456789012345678901234567890"}) {
        auto v = json::parse(t);
        if (v) values.push_back(std::move(*v));
      }
      break;
    case Kind::kText:
      for (std::string& t : hostile_texts()) values.emplace_back(std::move(t));
      break;
    case Kind::kTexts: {
      values.push_back(parsed("[]"));
      for (std::string& t : hostile_texts()) values.push_back(json::Value(json::Array{t}));
      json::Array many(10000, json::Value("x"));
      values.emplace_back(std::move(many));
      break;
    }
    case Kind::kTextMap:
      values.push_back(parsed("{}"));
      for (std::string& t : hostile_texts()) {
        values.push_back(json::Value(json::Object{{"query", t}, {"datasource", t},
                                                  {"querysource", t}}));
        values.push_back(json::Value(json::Object{{t, t}}));
      }
      break;
    case Kind::kAny:
      values = {json::Value(nullptr), json::Value(-1), json::Value(std::string(1 << 20, 'a')),
                parsed("[]"), parsed(R"({"components":[{"StaticStr":1}]})")};
      [[fallthrough]];
    case Kind::kObject:
      values.push_back(parsed("{}"));
      values.push_back(json::Value(json::Object{{"a", nested(kDeepest - 1, false)}}));
      values.push_back(nested(kDeepest, true));
      values.push_back(json::Value(json::Object{{"query", std::string(1 << 20, 'a')},
                                                {std::string("\0\xff", 2), 1e308}}));
      if (arg.kind == Kind::kAny) {
        values.push_back(nested(kDeepest, false));
        values.push_back(json::Value(json::Array(100000, json::Value(1))));
      }
      break;
    case Kind::kRecord:
      for (std::string_view form : arg.records) {
        for (const std::string& t : hostile_texts()) values.push_back(filled(parsed(form), t));
      }
      break;
  }
  return values;
}

// The core over a private home and the recording shell, set up, and a way to call a command.
class HostileArguments : public ::testing::TestWithParam<std::string_view> {
 protected:
  struct Home {
    explicit Home(const testing::TempDir& dir) {
      for (auto [name, sub] : {std::pair{"HOME", "home"},
                               {"XDG_DATA_HOME", "home/.local/share"},
                               {"XDG_CONFIG_HOME", "home/.config"},
                               {"XDG_CACHE_HOME", "home/.cache"},
                               {"XDG_STATE_HOME", "home/.local/state"},
                               {"XDG_DATA_DIRS", "share"},
                               {"XDG_CONFIG_DIRS", "etc"}}) {
        std::filesystem::create_directories(dir / sub);
        env.set(name, (dir / sub).string());
      }
      // Desktop settings (the file indexer's crawl scope) stay in memory.
      env.set("GSETTINGS_BACKEND", "memory");
    }
    testing::ScopedEnv env;
  };

  // The set-up runs first, as the interface runs it, so the calls reach the installed
  // extensions, the application settings and the search sources.
  void SetUp() override {
    std::optional<Reply> setup = call("backend_setup", parsed(R"({"appLang":"en"})"));
    ASSERT_TRUE(setup.has_value());
    ASSERT_TRUE(setup->ok) << json::to_compact(setup->value);
  }

  ~HostileArguments() override {
    // Work the calls left behind (a set-up, a hotkey) stops before the shell it uses goes.
    core_.runtime.shutdown();
    core_.main_thread.stop();
  }

  // The reply, or nothing when none came within the bound.
  std::optional<Reply> call(std::string_view name, json::Value args) {
    auto reply = std::make_shared<std::promise<Reply>>();
    auto answer = reply->get_future();
    if (!dispatcher_.invoke(name, std::move(args),
                            [reply](Reply r) { reply->set_value(std::move(r)); })) {
      ADD_FAILURE() << name << " is no command";
      return std::nullopt;
    }
    if (answer.wait_for(kReplyBound) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  // Calls `name` with `args`; fails the test when no reply came. `what` names the case.
  std::optional<Reply> expect_reply(std::string_view name, const json::Value& args,
                                    const std::string& what) {
    std::optional<Reply> reply = call(name, args);
    EXPECT_TRUE(reply.has_value()) << name << " gave no reply within the bound for " << what;
    return reply;
  }

  testing::TempDir dir_;
  Home home_{dir_};
  testing::TestCore core_;
  RecordingEventSink events_;
  shell::MemoryAutostart autostart_;
  shell::RecordingShell shell_;
  shortcut::HotkeyRegistry hotkeys_{shell_};
  shortcut::MainWindow main_window_{shell_, events_};
  dispatch::Dispatcher dispatcher_ = core_.dispatcher(
      ShellPorts{core_.main_thread, events_, core_.windows, autostart_, &core_.opener, &hotkeys_,
                 &main_window_, &shell_});
};

// A short description of a value for failure messages.
std::string shown(const json::Value& value) {
  std::string text = json::to_compact(value);
  if (text.size() > 120) text = text.substr(0, 120) + "... (" + std::to_string(text.size()) + " bytes)";
  return text;
}

TEST(HostileArgumentsTable, HoldsEveryCommandOnce) {
  for (std::string_view name : dispatch::kCommandNames) {
    EXPECT_NE(row_of(name), nullptr) << "no row of arguments for the command " << name;
  }
  for (const Row& row : command_rows()) {
    EXPECT_NE(std::ranges::find(dispatch::kCommandNames, row.command),
              dispatch::kCommandNames.end())
        << row.command;
  }
  EXPECT_EQ(command_rows().size(), dispatch::kCommandNames.size());
}

TEST_P(HostileArguments, AnswersEveryCallAndStaysUp) {
  const std::string_view name = GetParam();
  const Row* row = row_of(name);
  ASSERT_NE(row, nullptr) << "no row of arguments for the command " << name;

  json::Object plain;
  for (const Arg& arg : row->args) plain.insert_or_assign(std::string(arg.key), plain_value(arg));

  // No arguments, and arguments that are no object: the first required argument is missing.
  const Arg* first_required = nullptr;
  for (const Arg& arg : row->args) {
    if (!arg.optional) {
      first_required = &arg;
      break;
    }
  }
  for (json::Value args : {json::Value(json::Object{}), json::Value(nullptr), parsed("[]"),
                           json::Value("x"), json::Value(1)}) {
    std::optional<Reply> reply = expect_reply(name, args, "arguments " + shown(args));
    if (reply && first_required != nullptr) {
      EXPECT_FALSE(reply->ok) << name;
      EXPECT_EQ(json::to_compact(reply->value),
                json::to_compact(json::Value(fmt::format(
                    "invalid args `{}` for command `{}`: command {} missing required key {}",
                    first_required->key, name, name, first_required->key))));
    }
  }

  for (const Arg& arg : row->args) {
    // Each argument of the wrong type, the others well-formed: that argument is refused.
    for (const json::Value& wrong : wrong_values(arg)) {
      json::Object args = plain;
      args.insert_or_assign(std::string(arg.key), wrong);
      std::optional<Reply> reply =
          expect_reply(name, json::Value(args), std::string(arg.key) + " = " + shown(wrong));
      if (!reply) continue;
      EXPECT_FALSE(reply->ok) << name << " took " << arg.key << " = " << shown(wrong);
      std::string prefix = fmt::format("invalid args `{}` for command `{}`: ", arg.key, name);
      EXPECT_TRUE(reply->value.is_string() && reply->value.as_string().starts_with(prefix))
          << name << " with " << arg.key << " = " << shown(wrong) << ": " << shown(reply->value);
    }
    // Hostile values of the right type: any answer will do.
    for (const json::Value& value : hostile_values(arg)) {
      json::Object args = plain;
      args.insert_or_assign(std::string(arg.key), value);
      expect_reply(name, json::Value(std::move(args)), std::string(arg.key) + " = " + shown(value));
    }
  }

  // The core still answers, on the main thread and on the runtime.
  std::optional<Reply> platform = call("current_platform", json::Object{});
  ASSERT_TRUE(platform.has_value());
  EXPECT_EQ(json::to_compact(platform->value), "\"linux\"");
  std::optional<Reply> setting = call("get_allow_self_signature", json::Object{});
  ASSERT_TRUE(setting.has_value());
  EXPECT_TRUE(setting->ok);
}

std::string test_name(const ::testing::TestParamInfo<std::string_view>& info) {
  return std::string(info.param);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, HostileArguments,
                         ::testing::ValuesIn(dispatch::kCommandNames.begin(),
                                             dispatch::kCommandNames.end()),
                         test_name);

}  // namespace
}  // namespace vimo
