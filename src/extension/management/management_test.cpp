// Extension management over a data folder and a fake global-shortcut service: the start-up,
// switching, aliases and hotkeys of installed and built-in extensions (and that they
// survive a restart), the query sources, listing with each filter, state queries and
// opening.
#include "src/extension/management/management.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "src/extension/built_in/calculator/calculator_source.h"
#include "src/extension/management/built_in_manifests.h"
#include "src/extension/management/extension_hotkeys.h"
#include "src/extension/management/extension_sources.h"
#include "src/extension/management/install_entry.h"
#include "src/extension/management/manifest_file.h"
#include "src/extension/management/manifest_update.h"
#include "src/extension/management/start_up.h"
#include "src/extension/model/manifest_io.h"
#include "lib/json/writer.h"
#include "src/search/fusion.h"
#include "src/search/server_failures.h"
#include "src/settings/memory_kv_store.h"
#include "tests/support/temp_dir.h"

namespace vimo::extension::management {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The global-shortcut service as a map of shortcut text to owner; texts in `refused` are
// held by another program.
class FakeShortcuts : public shortcut::GlobalShortcuts {
 public:
  // Mimics the ownership rule the tests rely on: one text belongs to one owner. A second owner is
  // turned away, while the same owner may register again and replaces its handler.
  std::expected<void, std::string> register_hotkey(std::string_view owner, std::string_view text,
                                                   std::function<void()> on_pressed) override {
    std::lock_guard lock(mutex_);
    std::string key(text);
    if (refused.contains(key)) return std::unexpected("`" + key + "` is held by another program");
    if (auto it = held_.find(key); it != held_.end() && it->second.owner != owner) {
      return std::unexpected("`" + key + "` is already registered");
    }
    held_[key] = {std::string(owner), std::move(on_pressed)};
    return {};
  }
  // Releasing a text that is not held, or is held by another owner, succeeds and changes nothing;
  // only texts in `stuck` fail. Tests must therefore look at owners() to see whether a release
  // took effect.
  std::expected<void, std::string> unregister_hotkey(std::string_view owner,
                                                     std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (stuck.contains(std::string(text))) return std::unexpected(std::string("cannot release"));
    if (auto it = held_.find(std::string(text)); it != held_.end() && it->second.owner == owner) {
      held_.erase(it);
    }
    return {};
  }
  // Returns a copy without the handlers, so assertions can compare plain text pairs and hold no
  // lock while doing so.
  std::map<std::string, std::string> owners() {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> out;
    for (const auto& [text, entry] : held_) out[text] = entry.owner;
    return out;
  }
  // The handler is copied out and called after the lock is gone, because it may come back into
  // this object and the mutex is not recursive. Pressing a text that is not held throws from at().
  void press(const std::string& text) {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      handler = held_.at(text).handler;
    }
    handler();
  }
  // Stands for the end of a process: the fake outlives a simulated restart, so without this the
  // old run's bindings would pass for ones the new run made.
  void clear() {
    std::lock_guard lock(mutex_);
    held_.clear();
  }
  // Checked before ownership, so a refused text fails even for the owner that already holds it.
  std::set<std::string> refused;
  std::set<std::string> stuck;  // texts that cannot be released

 private:
  struct Entry {
    std::string owner;
    std::function<void()> handler;
  };
  // Start-up registers from the runtime's executor while the test thread asks for owners, so
  // access to `held_` is serialized.
  std::mutex mutex_;
  std::map<std::string, Entry> held_;
};

// A built-in source stand-in that finds one hit for every query.
class AlwaysSource : public search::SearchSource {
 public:
  explicit AlwaysSource(std::string id) : id_(std::move(id)) {}
  search::QuerySource get_type() const override { return {"local", id_, id_}; }
  runtime::Task<search::SourceResult<search::QueryResponse>> search(
      search::SearchQuery) const override {
    common::Document doc;
    doc.id = id_ + "-hit";
    doc.title = id_;
    search::QueryResponse response{get_type(), {}, 1};
    response.hits.emplace_back(std::move(doc), 1.0);
    co_return response;
  }

 private:
  std::string id_;
};

// Creates missing parent folders and replaces an existing file, so tests also use it to break or
// restore a manifest in the middle of a run.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// dev/tools: a group with two commands (one disabled) and a quicklink; dev/alone: a view;
// dev/off: a disabled command; dev/folder: an extension (sub-extensions found by its name).
constexpr std::string_view kTools = R"({
  "id": "tools", "name": "Tools", "developer": "dev", "description": "", "icon": "i",
  "type": "group",
  "commands": [
    {"id": "list", "name": "List Files", "description": "", "icon": "i", "type": "command",
     "action": {"exec": "ls"}, "hotkey": "ctrl+l"},
    {"id": "sleepy", "name": "Sleepy", "description": "", "icon": "i", "type": "command",
     "action": {"exec": "sleep"}, "hotkey": "ctrl+s", "enabled": false}
  ],
  "quicklinks": [
    {"id": "web", "name": "Web Search", "description": "", "icon": "i", "type": "quicklink",
     "quicklink": {"link": "https://x.org/?q={argument_name: q:x}"}, "alias": "ws"}
  ]
})";
// The enabled extension with its hotkey on the main manifest. Its owner text ends in a bare slash,
// "extension:dev/alone/", because there is no sub-extension part.
constexpr std::string_view kAlone = R"({
  "id": "alone", "name": "Alone View", "developer": "dev", "description": "", "icon": "i",
  "type": "view", "page": "index.html", "hotkey": "ctrl+v"
})";
// Carries a hotkey although it is disabled, which lets tests check that start-up leaves "ctrl+o"
// unbound and that enabling binds it.
constexpr std::string_view kOff = R"({
  "id": "off", "name": "Off Command", "developer": "dev", "description": "", "icon": "i",
  "type": "command", "action": {"exec": "x"}, "enabled": false, "hotkey": "ctrl+o"
})";
// The script has no open action and the view has a page, so one folder offers both a sub-extension
// that can be opened and one that cannot.
constexpr std::string_view kFolder = R"({
  "id": "folder", "name": "Kit", "developer": "dev", "description": "", "icon": "i",
  "type": "extension",
  "scripts": [{"id": "s", "name": "Script", "description": "", "icon": "i", "type": "script"}],
  "views": [{"id": "v", "name": "Panel", "description": "", "icon": "i", "type": "view",
             "page": "p.html"}]
})";

// The folders, stores, registry and fake shortcut service belong to the fixture and last for the
// whole test, while services() builds a new installed list and hotkey service. That split is what
// allows a restart to be simulated: whatever survives must have come from the files or the stores.
class ExtensionManagementTest : public ::testing::Test {
 protected:
  ExtensionManagementTest() {
    const fs::path dev = tmp_.path() / "third_party_extensions" / "dev";
    write(dev / "tools" / "plugin.json", kTools);
    write(dev / "alone" / "plugin.json", kAlone);
    write(dev / "alone" / "index.html", "<p>");
    write(dev / "off" / "plugin.json", kOff);
    write(dev / "folder" / "plugin.json", kFolder);
    write(dev / "folder" / "p.html", "<p>");
  }
  // Members are destroyed in reverse order, so those declared after `runtime_` would be gone
  // before it. Shutting the runtime down here happens while the open action's targets still exist.
  ~ExtensionManagementTest() override { runtime_.shutdown(); }

  // The services of one run of the program: a new installed list, the same folders,
  // stores and shortcut service.
  ExtensionServices services() {
    BuiltInStarters starters{
        [this]() -> runtime::Task<std::expected<void, std::string>> {
          co_return applications::prepare_application_stores(stores_, {});
        },
        [this] { registry_.register_source(std::make_shared<AlwaysSource>("Applications")); },
        [this] {
          registry_.register_source(std::make_shared<calculator::CalculatorSource>(runtime_));
        },
        [this] { registry_.register_source(std::make_shared<AlwaysSource>("File Search")); },
        [this]() -> std::expected<void, std::string> {
          ++crawl_scope_calls_;
          return {};
        }};
    // Records the action instead of opening anything. The lock is needed because a pressed hotkey
    // runs this away from the test thread.
    OpenAction open = [this](common::OnOpened action) -> runtime::Task<std::expected<void, std::string>> {
      std::lock_guard lock(opened_mutex_);
      opened_.push_back(std::move(action));
      co_return std::expected<void, std::string>{};
    };
    // The installed slot is new and waits for init_extensions to fill it, so services() alone
    // suits commands on built-ins only. The last field leaves icon grants off; the icon test sets
    // it itself.
    return ExtensionServices{runtime_,
                             registry_,
                             stores_,
                             std::make_shared<InstalledExtensionsSlot>(),
                             std::make_shared<ExtensionHotkeys>(runtime_, &shortcuts_, open),
                             tmp_.path() / "third_party_extensions",
                             tmp_.path() / "built_in_extensions",
                             starters,
                             &shortcuts_,
                             [this](std::string path) { opened_apps_.push_back(path); },
                             open,
                             nullptr};
  }

  // A (re)start: the registry starts empty, as in a new process.
  ExtensionServices start() {
    for (const auto& source : registry_.get_sources()) registry_.remove_source(source->get_type().id);
    ExtensionServices s = services();
    // Blocks until start-up has finished, so tests begin with the sources and hotkeys in place. An
    // exception inside the task would come out of get().
    auto started = runtime::asio::co_spawn(runtime_.executor(), init_extensions(s),
                                           runtime::asio::use_future)
                       .get();
    EXPECT_TRUE(started.has_value()) << started.error();
    return s;
  }

  // Waits on the calling thread for a task that runs on the runtime, so it must be called from the
  // test thread and not from one of the runtime's own.
  template <class T>
  T run(runtime::Task<T> task) {
    return runtime::asio::co_spawn(runtime_.executor(), std::move(task), runtime::asio::use_future)
        .get();
  }

  // Asks the registered sources through the same fusion search the program uses. The ids are
  // sorted because the order of the hits is not what these tests are about. A failed query is
  // recorded as a test failure, so its empty result cannot pass for "no hits".
  std::vector<std::string> fusion_ids(std::string query) {
    search::NoServers servers;
    search::SearchQuery q{0, 50, {{"query", std::move(query)}}};
    auto response = run(search::query_vimo_fusion({registry_, servers, stores_},
                                                  runtime_.executor(), q, 5000));
    std::vector<std::string> ids;
    if (!response) {
      ADD_FAILURE() << response.error();
      return ids;
    }
    for (const auto& hit : response->hits) ids.push_back(hit.document.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Parses the file afresh rather than asking the installed list, so an assertion on it shows what
  // the next start would read.
  Extension on_disk(std::string_view id) {
    auto text = read_manifest_text(tmp_.path() / "third_party_extensions" / "dev" / id / "plugin.json");
    auto parsed = text ? parse_extension_from_slice(*text) : json::Result<Extension>(Extension{});
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(Extension{});
  }

  // With a developer the id takes the installed path through the commands; built_in below leaves
  // it out and takes the other one.
  static ExtensionBundleId dev(std::string id, std::optional<std::string> sub = std::nullopt) {
    return {"dev", std::move(id), std::move(sub)};
  }
  static ExtensionBundleId built_in(std::string id, std::optional<std::string> sub = std::nullopt) {
    return {std::nullopt, std::move(id), std::move(sub)};
  }

  vimo::testing::TempDir tmp_;
  runtime::Runtime runtime_{2, 2};
  search::SearchSourceRegistry registry_;
  settings::MemoryKvStores stores_;
  FakeShortcuts shortcuts_;
  // Shared by all runs within a test, and atomic because the starters may be called from the
  // runtime as well as from the test thread.
  std::atomic<int> crawl_scope_calls_ = 0;
  std::mutex opened_mutex_;
  std::vector<common::OnOpened> opened_;
  std::vector<std::string> opened_apps_;
};

TEST_F(ExtensionManagementTest, StartUpRegistersSourcesAndTheHotkeysOfEnabledExtensions) {
  ExtensionServices s = start();
  for (std::string_view id :
       {"extensions", "Extension Store", "Applications", "Calculator", "File Search"}) {
    EXPECT_NE(registry_.get_source(id), nullptr) << id;
  }

  // The disabled sub-extension and the disabled extension get none.
  EXPECT_THAT(shortcuts_.owners(), UnorderedElementsAre(Pair("ctrl+l", "extension:dev/tools/list"),
                                                        Pair("ctrl+v", "extension:dev/alone/")));
  // Pressing a hotkey opens its extension.
  shortcuts_.press("ctrl+v");
  // Pressing returns before the action has run, so the test polls: 200 rounds of 5 ms give it
  // about one second before the size check fails.
  for (int i = 0; i < 200 && [&] { std::lock_guard l(opened_mutex_); return opened_.empty(); }(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(opened_mutex_);
  ASSERT_EQ(opened_.size(), 1u);
}

TEST_F(ExtensionManagementTest, SwitchesAliasesAndHotkeysSurviveARestart) {
  ExtensionServices s = start();
  ASSERT_TRUE(disable_extension(s, dev("tools")).has_value());
  // The hotkey belongs to the sub-extension "list", not to the group: switching off a main
  // extension releases the hotkeys of what it contains.
  EXPECT_FALSE(shortcuts_.owners().contains("ctrl+l"));
  EXPECT_THAT(disable_extension(s, dev("tools")).error(), HasSubstr("already disabled"));
  ASSERT_TRUE(enable_extension(s, dev("off")).has_value());
  EXPECT_EQ(shortcuts_.owners().at("ctrl+o"), "extension:dev/off/");
  EXPECT_THAT(enable_extension(s, dev("off")).error(),
              HasSubstr("enable_extension invoked with an extension that is already enabled"));
  // "sleepy" has its own flag, so it can be switched on although its group was disabled above.
  // Both flags are then expected in the file.
  ASSERT_TRUE(enable_extension(s, dev("tools", "sleepy")).has_value());
  EXPECT_EQ(shortcuts_.owners().at("ctrl+s"), "extension:dev/tools/sleepy");
  // The empty text must come back from the file as "" and not as a missing alias, which is why the
  // check below compares with "".
  ASSERT_TRUE(set_extension_alias(s, dev("tools", "list"), "").has_value());
  ASSERT_TRUE(set_extension_alias(s, dev("alone"), "av").has_value());
  ASSERT_TRUE(register_extension_hotkey(s, dev("alone"), "ctrl+shift+v").has_value());
  EXPECT_FALSE(shortcuts_.owners().contains("ctrl+v"));
  // This removes the stored hotkey itself, unlike a disable, which keeps it for the next enable;
  // after the restart "off" is enabled but has none.
  ASSERT_TRUE(unregister_extension_hotkey(s, dev("off")).has_value());
  EXPECT_FALSE(shortcuts_.owners().contains("ctrl+o"));
  ASSERT_TRUE(disable_extension(s, built_in("Calculator")).has_value());

  // The files say what changed, in the writer's form, and the rewritten quicklink link
  // still reads.
  EXPECT_FALSE(on_disk("tools").enabled);
  EXPECT_EQ(on_disk("tools").commands->at(0).alias, "");
  // The link is compared in parsed form because the writer may lay it out differently from the
  // manifest's original text.
  EXPECT_EQ(on_disk("tools").quicklinks->at(0).quicklink->link,
            parse_quicklink_link("https://x.org/?q={argument_name: q:x}").value());

  // A restart: the files win and the enabled extensions' hotkeys come back.
  shortcuts_.clear();
  // Builds a new installed list from the same folder, so the checks below cannot be met by what
  // the first run still had in memory.
  ExtensionServices again = start();
  auto list = again.installed->get()->snapshot();
  const Extension* tools = find_extension(list, dev("tools"));
  ASSERT_NE(tools, nullptr);
  EXPECT_FALSE(tools->enabled);
  EXPECT_TRUE(tools->commands->at(1).enabled);
  EXPECT_EQ(find_extension(list, dev("alone"))->alias, "av");
  EXPECT_EQ(find_extension(list, dev("alone"))->hotkey, "ctrl+shift+v");
  EXPECT_EQ(find_extension(list, dev("off"))->hotkey, std::nullopt);
  // One binding is left: "tools" is disabled, which keeps back "ctrl+l" and "ctrl+s", and "off" no
  // longer has a hotkey to bind.
  EXPECT_THAT(shortcuts_.owners(), UnorderedElementsAre(Pair("ctrl+shift+v", "extension:dev/alone/")));
  // Start-up left the source out because of the manifest's flag, and the state query then answers
  // false from the missing registration.
  EXPECT_EQ(registry_.get_source("Calculator"), nullptr);
  EXPECT_THAT(is_extension_enabled(again, built_in("Calculator")), ::testing::Optional(false));
}

TEST_F(ExtensionManagementTest, ADisabledBuiltInSourceStopsAnsweringUntilEnabledAgain) {
  ExtensionServices s = start();
  // This shows that all three sources answer at first, so the empty results further down can only
  // come from the switches.
  EXPECT_THAT(fusion_ids("1+2"), UnorderedElementsAre("Applications-hit", "Calculator",
                                                      "File Search-hit"));
  for (std::string_view id : {"Calculator", "Applications", "File Search"}) {
    ASSERT_TRUE(disable_extension(s, built_in(std::string(id))).has_value()) << id;
  }
  EXPECT_THAT(fusion_ids("1+2"), IsEmpty());
  // Still off after a restart.
  start();
  EXPECT_THAT(fusion_ids("1+2"), IsEmpty());
  // No start-up is run for these services: switching a built-in needs the folder, the registry and
  // the stores, but not the installed list.
  ExtensionServices again = services();
  ASSERT_TRUE(enable_extension(again, built_in("Calculator")).has_value());
  ASSERT_TRUE(enable_extension(again, built_in("File Search")).has_value());
  // A lower bound, because the counter also runs on through start-ups and an exact number would
  // tie the test to how often they call it.
  EXPECT_GE(crawl_scope_calls_.load(), 1);  // enabling sets up the indexer's folders
  EXPECT_THAT(fusion_ids("1+2"), UnorderedElementsAre("Calculator", "File Search-hit"));
  // Applications was not enabled again, so its hit must still be missing after this restart while
  // the other two return.
  start();
  EXPECT_THAT(fusion_ids("1+2"), UnorderedElementsAre("Calculator", "File Search-hit"));
}

TEST_F(ExtensionManagementTest, ApplicationsAreSwitchedAliasedAndBoundByPath) {
  ExtensionServices s = start();
  const std::string app = "/usr/share/applications/x.desktop";
  // The application has no stored hotkey yet, so this also covers a release that finds nothing to
  // release.
  ASSERT_TRUE(register_extension_hotkey(s, built_in("Applications", app), "alt+x").has_value());
  EXPECT_EQ(shortcuts_.owners().at("alt+x"), "application:" + app);
  ASSERT_TRUE(set_extension_alias(s, built_in("Applications", app), "xx").has_value());
  EXPECT_EQ(applications::get_app_alias(stores_, app).value(), "xx");
  ASSERT_TRUE(disable_extension(s, built_in("Applications", app)).has_value());
  // Only the registration goes. The stored text stays, which is what lets "alt+x" come back a few
  // lines below without being set again.
  EXPECT_FALSE(shortcuts_.owners().contains("alt+x"));
  EXPECT_EQ(disable_extension(s, built_in("Applications", app)).error(),
            "trying to disable an app that is disabled [" + app + "]");
  EXPECT_THAT(is_extension_enabled(s, built_in("Applications", app)), ::testing::Optional(false));
  ASSERT_TRUE(enable_extension(s, built_in("Applications", app)).has_value());
  EXPECT_TRUE(shortcuts_.owners().contains("alt+x"));
  EXPECT_EQ(enable_extension(s, built_in("Applications", app)).error(),
            "trying to enable an app that is not disabled [" + app + "]");
  // The other built-ins take aliases and hotkeys without effect.
  EXPECT_TRUE(register_extension_hotkey(s, built_in("Calculator"), "alt+c").has_value());
  EXPECT_FALSE(shortcuts_.owners().contains("alt+c"));
}

TEST_F(ExtensionManagementTest, ApplicationHotkeysThatFailNeitherStopStartUpNorGetLost) {
  // The stores are prepared ahead of start-up so that hotkeys can be put in first, as if an
  // earlier run had left them. Start-up prepares them again and must keep these entries.
  ASSERT_TRUE(applications::prepare_application_stores(stores_, {}).has_value());
  ASSERT_TRUE(applications::store_app_hotkey(stores_, "/a.desktop", "ctrl+r").has_value());
  ASSERT_TRUE(applications::store_app_hotkey(stores_, "/b.desktop", "alt+b").has_value());
  // Set before start-up, so the refusal meets the registration of the stored hotkeys and not a
  // later command.
  shortcuts_.refused.insert("ctrl+r");
  ExtensionServices s = start();
  // The refused one is logged; the next application's hotkey and the later built-ins work.
  EXPECT_EQ(shortcuts_.owners().at("alt+b"), "application:/b.desktop");
  EXPECT_NE(registry_.get_source("Calculator"), nullptr);
  EXPECT_NE(registry_.get_source("File Search"), nullptr);

  // A key that cannot be released keeps its stored entry, so it is not lost track of.
  shortcuts_.stuck.insert("alt+b");
  // Both commands fail at the release. For the second this means "alt+c" is not stored, so the old
  // text must still be found below.
  EXPECT_FALSE(unregister_extension_hotkey(s, built_in("Applications", "/b.desktop")).has_value());
  EXPECT_FALSE(register_extension_hotkey(s, built_in("Applications", "/b.desktop"), "alt+c").has_value());
  EXPECT_EQ(applications::get_app_hotkey(stores_, "/b.desktop").value(), "alt+b");
  shortcuts_.stuck.clear();
  // With the release possible again, the same command clears the store and the binding, which
  // shows that the failed attempts left nothing that blocks a retry.
  ASSERT_TRUE(unregister_extension_hotkey(s, built_in("Applications", "/b.desktop")).has_value());
  EXPECT_EQ(applications::get_app_hotkey(stores_, "/b.desktop").value(), std::nullopt);
  EXPECT_FALSE(shortcuts_.owners().contains("alt+b"));
}

TEST(HotkeyOwners, NameTheRowThatSetsTheHotkey) {
  // Three shapes of id: with a sub-extension, a main extension, and a built-in without a
  // developer. Turning each into an owner and back must give the same id, absent parts included.
  const ExtensionBundleId ids[] = {
      {"dev", "tools", "list"}, {"dev", "tools", std::nullopt}, {std::nullopt, "Calculator", std::nullopt}};
  for (const ExtensionBundleId& id : ids) {
    EXPECT_EQ(bundle_id_of_hotkey_owner(extension_hotkey_owner(id)), id) << extension_hotkey_owner(id);
  }
  // An application's path contains slashes and may contain spaces, so it has to be taken whole as
  // the sub-extension id and not split the way "dev/tools/list" is.
  EXPECT_EQ(bundle_id_of_hotkey_owner(applications::app_hotkey_owner("/usr/share/applications/a b.desktop")),
            (ExtensionBundleId{std::nullopt, "Applications", "/usr/share/applications/a b.desktop"}));
  // Text with the right prefix but the wrong form gives no id, and neither does an owner that
  // belongs to no extension.
  EXPECT_EQ(bundle_id_of_hotkey_owner("extension:no-slashes"), std::nullopt);
  EXPECT_EQ(bundle_id_of_hotkey_owner("main-window"), std::nullopt);
}

TEST_F(ExtensionManagementTest, FailuresNameTheirCauseAndKeepWhatWasDone) {
  ExtensionServices s = start();
  // A built-in id with a developer is looked for among the installed ones.
  EXPECT_THAT(enable_extension(s, {"dev", "Calculator", std::nullopt}).error(),
              HasSubstr("enable_extension invoked with an extension that does not exist"));
  // The error names the unregister step because registering starts by releasing the old hotkey,
  // and that is where the lookup first fails.
  EXPECT_THAT(register_extension_hotkey(s, dev("nope"), "ctrl+n").error(),
              HasSubstr("unregister_extension_hotkey invoked with an extension that does not exist"));
  // A shortcut the service refuses: the error passes through, the manifest keeps it.
  shortcuts_.refused.insert("ctrl+r");
  // The old "ctrl+l" was released and the new text stored before the service refused it, so the
  // file must show "ctrl+r" even though the command failed.
  EXPECT_THAT(register_extension_hotkey(s, dev("tools", "list"), "ctrl+r").error(),
              HasSubstr("held by another program"));
  EXPECT_EQ(on_disk("tools").commands->at(0).hotkey, "ctrl+r");
  // A hotkey on something that cannot be opened is refused.
  EXPECT_THAT(register_extension_hotkey(s, dev("folder", "s"), "ctrl+k").error(),
              HasSubstr("setting hotkey for an extension that cannot be opened"));
  // A file that cannot be rewritten: memory keeps agreeing with it, the hotkey stays, and
  // once the file is mended the same command goes through.
  const fs::path alone_file = tmp_.path() / "third_party_extensions" / "dev" / "alone" / "plugin.json";
  // A lone brace is not valid JSON, so the manifest edit fails at the first step of the three
  // commands that follow, before memory or the shortcut service is touched.
  write(alone_file, "{");
  EXPECT_FALSE(set_extension_alias(s, dev("alone"), "z").has_value());
  EXPECT_FALSE(disable_extension(s, dev("alone")).has_value());
  EXPECT_FALSE(register_extension_hotkey(s, dev("alone"), "ctrl+z").has_value());
  const Extension* alone = nullptr;
  auto snapshot = s.installed->get()->snapshot();
  // The pointer leads into `snapshot`, which therefore has to stay alive for the checks below.
  alone = find_extension(snapshot, dev("alone"));
  EXPECT_EQ(alone->alias, std::nullopt);
  EXPECT_TRUE(alone->enabled);
  EXPECT_EQ(alone->hotkey, "ctrl+v");
  EXPECT_EQ(shortcuts_.owners().at("ctrl+v"), "extension:dev/alone/");
  write(alone_file, kAlone);
  // Succeeds only because the failed disable left the flag in memory on; had it been cleared then,
  // this call would be told that the extension is already disabled.
  ASSERT_TRUE(disable_extension(s, dev("alone")).has_value());
  EXPECT_FALSE(on_disk("alone").enabled);
  EXPECT_FALSE(shortcuts_.owners().contains("ctrl+v"));
  // A sub-extension the file lacks.
  write(tmp_.path() / "third_party_extensions" / "dev" / "off" / "plugin.json",
        R"({"id": "off", "name": "O", "description": "", "icon": "i", "type": "group"})");
  // The in-memory list still knows the old "off", but this function works on the file, where "q"
  // does not exist; the error shows the manifest that was searched.
  EXPECT_THAT(modify_extension_json(s.third_party_folder, dev("off", "q"),
                                    [](Extension&) -> std::expected<void, std::string> { return {}; })
                  .error(),
              HasSubstr("] not found in Extension { id: \"off\", name: \"O\", developer: None, "
                        "platforms: None, description: \"\", icon: \"i\", type: Group, "));
  // A bundle id never leads out of the extensions folder.
  EXPECT_THAT(modify_extension_json(s.third_party_folder, {"..", "dev", std::nullopt},
                                    [](Extension&) -> std::expected<void, std::string> { return {}; })
                  .error(),
              HasSubstr("is missing or broken"));
}

TEST_F(ExtensionManagementTest, InstalledExtensionsSourceFindsOpenableEnabledEntries) {
  ExtensionServices s = start();
  auto list = s.installed->get()->snapshot();
  // Captures `list` by reference, so the snapshot assigned further down is what later calls
  // search.
  auto ids = [&](std::map<std::string, std::string> strings) {
    search::SearchQuery q{0, 10, std::move(strings)};
    auto response = search_installed_extensions(list, q, {"local", "extensions", "host"});
    std::vector<std::string> out;
    for (const auto& [doc, score] : response.hits) out.push_back(doc.id);
    // No filter here matches more than the limit of 10, so the total and the number of returned
    // hits must agree.
    EXPECT_EQ(response.total_hits, out.size());
    return out;
  };
  // Without a query every enabled openable entry, score 0: not the disabled ones, nor a
  // script.
  EXPECT_THAT(ids({}), UnorderedElementsAre("list", "web", "alone", "v"));
  EXPECT_THAT(ids({{"query", ""}}), UnorderedElementsAre("list", "web", "alone", "v"));
  // "Kit" holds a script and a view. Both match through their parent's name, but only the view can
  // be opened, and an upper-case query shows that case does not matter.
  EXPECT_THAT(ids({{"query", "KIT"}}), ElementsAre("v"));  // by the parent extension's name
  // The two lines differ only in the case of the datasource: "View" finds the panel and "view"
  // does not, so that filter is compared exactly.
  EXPECT_THAT(ids({{"query", "panel"}, {"datasource", "View"}}), ElementsAre("v"));
  EXPECT_THAT(ids({{"query", "panel"}, {"datasource", "view"}}), IsEmpty());
  EXPECT_THAT(ids({{"main_extension_id", "alone"}}), ElementsAre("alone"));
  EXPECT_THAT(ids({{"query", "ws"}}), ElementsAre("web"));  // by alias
  EXPECT_THAT(ids({{"query", "tools"}}), IsEmpty());        // a group is no parent
  // A disabled main extension hides its enabled sub-extensions; the next search sees it.
  ASSERT_TRUE(disable_extension(s, dev("tools")).has_value());
  list = s.installed->get()->snapshot();
  EXPECT_THAT(ids({}), UnorderedElementsAre("alone", "v"));

  ExtensionStoreSource store;
  // An absent query leaves the key out altogether, which differs from an empty one: "" finds the
  // store entry, no key finds nothing.
  auto store_hits = [&](std::optional<std::string> query) {
    search::SearchQuery q;
    if (query) q.query_strings["query"] = *query;
    return run(store.search(q)).value().hits;
  };
  EXPECT_EQ(store_hits("EXT").size(), 1u);
  // The score is compared exactly because it decides where the entry stands among other sources'
  // hits.
  EXPECT_EQ(store_hits("EXT").at(0).second, 2000.0);
  EXPECT_EQ(store_hits("").size(), 1u);
  EXPECT_TRUE(store_hits("stores").empty());
  EXPECT_TRUE(store_hits(std::nullopt).empty());
}

TEST_F(ExtensionManagementTest, IconFilesOfInstalledExtensionsAreGrantedWhenHandedOut) {
  const fs::path assets = tmp_.path() / "third_party_extensions" / "dev" / "alone" / "assets";
  // Written before start-up, so that the icon name "i" can be turned into this absolute path when
  // the manifest is loaded.
  write(assets / "i", "icon");
  ExtensionServices s = start();
  FileGrants grants;
  // Replaces the null that services() passes, with which listing would grant nothing.
  s.file_grants = &grants;
  const std::string icon = (assets / "i").string();
  EXPECT_FALSE(grants.is_granted(icon));
  // Listed in the settings.
  ASSERT_TRUE(list_extensions(s, std::nullopt, std::nullopt, false).has_value());
  EXPECT_TRUE(grants.is_granted(icon));
  // Found by a search; an icon that is no file of the extension ("i" of the others, which
  // have no such file) is never granted.
  FileGrants found;
  // Uses its own grants object, so the check on it cannot be met by what the listing granted
  // before.
  InstalledExtensionsSource source(runtime_, s.installed->get(), &found);
  search::SearchQuery q{0, 10, {{"query", "alone"}}};
  auto response = run(source.search(q));
  ASSERT_TRUE(response.has_value());
  ASSERT_EQ(response->hits.size(), 1u);
  EXPECT_EQ(response->hits[0].first.icon, icon);
  EXPECT_TRUE(found.is_granted(icon));
  EXPECT_FALSE(found.is_granted("i"));
}

TEST_F(ExtensionManagementTest, ListingWithEachFilter) {
  ExtensionServices s = start();
  // Gives the script an alias that appears in no name, so the "MAGIC" case can succeed through the
  // alias alone.
  ASSERT_TRUE(set_extension_alias(s, dev("folder", "s"), "magic").has_value());
  // Each entry: the filters, then the main ids with their sub-extension ids in order.
  struct Case {
    std::optional<std::string> query;
    std::optional<ExtensionType> type;
    bool enabled;
    std::vector<std::string> expected;
  };
  // For type kView, "folder" loses its script and keeps "v", "tools" is emptied and dropped, and
  // the built-ins go because none is a view. For "calc", matching leaves Calculator, while the
  // installed folders pass the name check and are then dropped for having no contents left.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false,
       {"tools[list,sleepy,web]", "alone", "off", "folder[s,v]", "Applications", "Calculator",
        "AIOverview", "QuickAIAccess", "File Search"}},
      {std::nullopt, std::nullopt, true,
       {"tools[list,web]", "alone", "folder[s,v]", "Applications", "Calculator", "AIOverview",
        "QuickAIAccess", "File Search"}},
      {std::nullopt, ExtensionType::kView, false, {"alone", "folder[v]"}},
      {std::nullopt, ExtensionType::kApplication, false, {"Applications"}},
      {std::nullopt, ExtensionType::kCommand, false, {"tools[list,sleepy]", "off"}},
      {"", std::nullopt, false,
       {"tools[list,sleepy,web]", "alone", "off", "folder[s,v]", "Applications", "Calculator",
        "AIOverview", "QuickAIAccess", "File Search"}},
      {"MAGIC", std::nullopt, false, {"folder[s]"}},
      {"calc", std::nullopt, true, {"Calculator"}},
  };
  for (const Case& c : cases) {
    auto listed = list_extensions(s, c.query, c.type, c.enabled);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    std::vector<std::string> got;
    for (const Extension& e : *listed) {
      std::string entry = e.id;
      std::string subs;
      // Walks the lists in a fixed order, commands first and views last, so the sub-extension ids
      // inside the brackets can be compared as plain text, as in "folder[s,v]".
      for (const auto* l : {&e.commands, &e.scripts, &e.quicklinks, &e.views}) {
        if (!*l) continue;
        for (const Extension& sub : **l) subs += (subs.empty() ? "" : ",") + sub.id;
      }
      if (!subs.empty()) entry += "[" + subs + "]";
      got.push_back(entry);
    }
    // Compared as sets: the installed ones come in the order the folder lists them.
    auto want = c.expected;
    // Only the main entries are sorted; the order within the brackets still counts.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << "query " << c.query.value_or("-") << " enabled " << c.enabled;
  }
  EXPECT_EQ(list_extensions(s, std::nullopt, ExtensionType::kGroup, false).error(),
            "filtering in folder extensions is pointless");
}

TEST_F(ExtensionManagementTest, ListingWritesNothingAndSwitchesMadeMeanwhileStay) {
  ExtensionServices s = start();
  const fs::path calculator = tmp_.path() / "built_in_extensions" / "Calculator" / "plugin.json";
  const std::string stored =
      R"({"id": "Calculator", "name": "Renamed", "description": "", "icon": "x",
          "type": "calculator", "enabled": false, "alias": "calc"})";
  // Edited after start-up to differ from what start-up wrote, so a listing that wrote its merged
  // form back would change this text.
  write(calculator, stored);
  auto listed = list_extensions(s, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // The five built-ins end the list, with Applications first and Calculator second, so Calculator
  // is the fourth from the end.
  const Extension& calc = listed->at(listed->size() - 4);
  EXPECT_EQ(calc.id, "Calculator");
  EXPECT_FALSE(calc.enabled);
  EXPECT_EQ(calc.alias, "calc");
  EXPECT_EQ(calc.name, "Calculator");  // the template's, as at start-up
  // Compares the whole text, so even a rewrite with the same meaning but another layout would be
  // noticed.
  EXPECT_EQ(read_manifest_text(calculator).value(), stored);

  // Three listers while one switch flips a built-in back and forth: every switch sticks.
  std::atomic<bool> done = false;
  std::vector<std::thread> listers;
  for (int i = 0; i < 3; ++i) {
    listers.emplace_back([&] {
      while (!done) EXPECT_TRUE(list_extensions(s, std::nullopt, std::nullopt, false).has_value());
    });
  }
  int lost = 0;
  for (int i = 0; i < 100; ++i) {
    // Even rounds disable and odd ones enable, starting from enabled, so each call is a real
    // change and the last round leaves the flag on.
    const bool on = i % 2 == 1;
    ASSERT_TRUE((on ? enable_extension : disable_extension)(s, built_in("AIOverview")).has_value());
    // Reads the file right after the switch: a lister writing back an older manifest in between
    // would show up as a lost switch.
    if (load_built_in_extension(s.built_in_folder, "AIOverview").value().enabled != on) ++lost;
  }
  // Must be set before joining, because the listers loop until they see it.
  done = true;
  for (std::thread& t : listers) t.join();
  EXPECT_EQ(lost, 0);
}

TEST_F(ExtensionManagementTest, StateQueriesAndOpening) {
  ExtensionServices s = start();
  // "sleepy" is off by its own flag inside an enabled group; the state of a sub-extension needs
  // both flags on.
  EXPECT_THAT(is_extension_enabled(s, dev("tools", "sleepy")), ::testing::Optional(false));
  EXPECT_THAT(is_extension_enabled(s, dev("off")), ::testing::Optional(false));
  EXPECT_THAT(is_extension_enabled(s, dev("folder", "v")), ::testing::Optional(true));
  EXPECT_THAT(is_extension_enabled(s, built_in("AIOverview")), ::testing::Optional(true));
  // Applications are known here only by the list of disabled paths, so a path that names no
  // application reports as enabled.
  EXPECT_THAT(is_extension_enabled(s, built_in("Applications", "/not/an/app")),
              ::testing::Optional(true));
  EXPECT_THAT(is_extension_enabled(s, dev("nope")).error(),
              HasSubstr("is_extension_enabled invoked with an extension that does not exist"));
  EXPECT_THAT(is_extension_enabled(s, built_in("nope")).error(),
              HasSubstr("is not a built-in extension"));

  EXPECT_TRUE(run(open_third_party_extension(s, dev("folder", "v"))).has_value());
  // Reduces an outcome to text so that the complete JSON, with its key order and nulls, can be
  // compared at once.
  auto json_of = [&](ExtensionBundleId id) {
    auto opened = run(open_third_party_extension(s, std::move(id)));
    return opened ? std::string("ok") : json::to_compact(opened.error().to_json());
  };
  // The folder exists but has no open action of its own, which must be told apart from an id that
  // is not found.
  EXPECT_EQ(json_of(dev("folder")),
            R"({"ExtensionCannotBeOpened":{"bundle_id":{"developer":"dev","extension_id":"folder","sub_extension_id":null}}})");
  // Opening searches only the installed list, so even an existing built-in is reported as not
  // found, with a null developer.
  EXPECT_EQ(json_of(built_in("Calculator")),
            R"({"ExtensionNotFound":{"bundle_id":{"developer":null,"extension_id":"Calculator","sub_extension_id":null}}})");
  EXPECT_EQ(json_of(dev("alone", "x")), R"({"ExtensionNotFound":{"bundle_id":{"developer":"dev","extension_id":"alone","sub_extension_id":"x"}}})");
}

TEST_F(ExtensionManagementTest, InstallationEntryPointsAddReplaceAndRemove) {
  ExtensionServices s = start();
  // A reference to the shared list itself, not a copy, so changes made through the entry points
  // show in later snapshots.
  auto& installed = *s.installed->get();
  Extension alone = on_disk("alone");
  alone.name = "Replaced";
  ASSERT_TRUE(add_installed_extension(installed, *s.hotkeys, alone).has_value());
  // The replaced extension's hotkey is released; the new one waits for the next start.
  EXPECT_FALSE(shortcuts_.owners().contains("ctrl+v"));
  auto list = installed.snapshot();
  // Still four, as "alone" was replaced and not added beside the old one: tools, alone, off and
  // folder.
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(find_extension(list, dev("alone"))->name, "Replaced");

  auto removed = remove_installed_extension(installed, *s.hotkeys, "dev", "tools");
  ASSERT_TRUE(removed.has_value());
  // A failed hotkey release is reported inside a successful result, so it has to be checked
  // separately from the removal.
  EXPECT_EQ(removed->hotkey_error, std::nullopt);
  EXPECT_FALSE(shortcuts_.owners().contains("ctrl+l"));
  // The snapshot is a temporary, so the returned pointer may be compared with null but must not be
  // followed.
  EXPECT_EQ(find_extension(installed.snapshot(), dev("tools")), nullptr);
  // The first removal took the extension out of the list, so repeating it is an error and not a
  // silent success.
  EXPECT_EQ(remove_installed_extension(installed, *s.hotkeys, "dev", "tools").error(),
            "The extension we are trying to uninstall [dev/tools] does not exist");
}

}  // namespace
}  // namespace vimo::extension::management
