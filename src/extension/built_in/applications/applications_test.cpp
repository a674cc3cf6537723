#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <future>

#include "src/extension/built_in/applications/app.h"
#include "src/extension/built_in/applications/application_index.h"
#include "src/extension/built_in/applications/applications.h"
#include "src/extension/built_in/applications/applications_source.h"
#include "src/os/icons/icons.h"
#include "src/settings/memory_kv_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vimo::extension::applications {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScopedEnv;
using testing::TempDir;

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string entry(std::string_view name, std::string_view icon, std::string_view extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=run\nIcon=" +
         std::string(icon) + "\n" + std::string(extra);
}

// A data home and one system data folder with a few applications and a hicolor theme.
class Applications : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", (dir_ / "home").string());
    env_.set("XDG_DATA_HOME", (dir_ / "home/data").string());
    env_.set("XDG_CONFIG_HOME", (dir_ / "home/config").string());
    env_.set("XDG_DATA_DIRS", (dir_ / "sys").string());
    env_.set("LANG", "de_DE.UTF-8");
    env_.set("LC_ALL", nullptr);
    env_.set("LC_MESSAGES", nullptr);
    write(dir_ / "sys/icons/hicolor/index.theme",
          "[Icon Theme]\nDirectories=48x48/apps\n[48x48/apps]\nSize=48\n");
    write(dir_ / "sys/icons/hicolor/48x48/apps/browser.png", "png");
    write(dir_ / "sys/icons/hicolor/48x48/apps/application-x-executable.png", "png");
    apps_ = dir_ / "sys/applications";
    write(apps_ / "browser.desktop",
          entry("Firefox Web Browser", "browser", "Name[zh_CN]=火狐浏览器\nName[de]=Feuerfuchs\n"));
    write(apps_ / "editor.desktop", entry("Text Editor", "missing-icon"));
    write(apps_ / "quote.desktop", entry("Say \"hi\" \\ there", "browser"));
    write(apps_ / "noicon.desktop", "[Desktop Entry]\nType=Application\nName=Fire NoIcon\nExec=x\n");
    write(apps_ / "self.desktop", entry("Vimo-AI", "browser"));
    os::clear_icon_cache();
    engine_.start();
  }
  void TearDown() override { os::clear_icon_cache(); }

  ApplicationServices services() {
    return ApplicationServices{runtime_, stores_, lang_, engine_, nullptr, {}, &grants_};
  }

  std::expected<void, std::string> init() {
    return runtime::asio::co_spawn(runtime_.executor(), init_applications(services(), registry_),
                                   runtime::asio::use_future)
        .get();
  }
  std::expected<void, std::string> reindex() {
    return runtime::asio::co_spawn(runtime_.executor(), index_applications(services(), true),
                                   runtime::asio::use_future)
        .get();
  }

  search::SourceResult<search::QueryResponse> search(std::string text) {
    ApplicationsSource source(services());
    return runtime::asio::co_spawn(
               runtime_.executor(),
               source.search(search::SearchQuery{0, 10, {{"query", std::move(text)}}}),
               runtime::asio::use_future)
        .get();
  }

  std::vector<std::string> titles(const std::string& text) {
    auto found = search(text);
    EXPECT_TRUE(found.has_value()) << text << ": " << found.error().to_string();
    std::vector<std::string> out;
    if (found) {
      for (const auto& [doc, score] : found->hits) out.push_back(doc.title.value_or("?"));
    }
    return out;
  }

  // What a new process would see: the engine thread lets go of the index it holds, then
  // the start-up's index step runs.
  std::expected<void, std::string> restart() {
    std::promise<void> cleared;
    engine_.send(make_engine_job(std::string(kApplicationJob), [&](std::any& slot) {
      slot.reset();
      cleared.set_value();
    }));
    cleared.get_future().wait();
    return index_applications_blocking(engine_, stores_, false);
  }

  fs::path index_root() { return dir_ / "home/data/rs.vimo.app/local_application_index"; }

  TempDir dir_;
  ScopedEnv env_;
  fs::path apps_;
  runtime::Runtime runtime_{2, 1};
  settings::MemoryKvStores stores_;
  setup::AppLang lang_;
  EngineRuntime engine_;
  search::SearchSourceRegistry registry_;
  FileGrants grants_;
};

TEST_F(Applications, StartUpIndexesAndTheSourceFindsByEveryName) {
  ASSERT_TRUE(init().has_value());
  ASSERT_EQ(registry_.get_source("Applications") != nullptr, true);
  lang_.set(setup::Lang::en);

  auto found = search("FiRe");
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->hits.size(), 1u);
  const common::Document& doc = found->hits[0].first;
  std::string path = (apps_ / "browser.desktop").string();
  EXPECT_EQ(doc.id, path);
  EXPECT_EQ(doc.title, "Firefox Web Browser");
  EXPECT_EQ(doc.icon, (dir_ / "sys/icons/hicolor/48x48/apps/browser.png").string());
  // The pages may load the icon of a hit they were sent, and nothing else.
  EXPECT_TRUE(grants_.is_granted(*doc.icon));
  EXPECT_FALSE(grants_.is_granted(
      (dir_ / "sys/icons/hicolor/48x48/apps/application-x-executable.png").string()));
  EXPECT_EQ(doc.url, path);
  EXPECT_EQ(doc.category, "Application");
  EXPECT_EQ(doc.on_opened, common::OnOpened(common::OnOpenedApplication{path}));
  EXPECT_EQ(found->source.id, "Applications");
  EXPECT_EQ(found->total_hits, 1u);

  EXPECT_THAT(titles("feuer"), ElementsAre("Firefox Web Browser"));  // system language
  EXPECT_THAT(titles("火狐"), ElementsAre("Firefox Web Browser"));
  lang_.set(setup::Lang::zh);
  EXPECT_THAT(titles("火狐"), ElementsAre("火狐浏览器"));
  // A missing theme icon falls back to the generic one; no icon key: not indexed; the
  // program itself: not indexed.
  lang_.set(setup::Lang::en);
  auto editor = search("text");
  ASSERT_TRUE(editor.has_value());
  ASSERT_EQ(editor->hits.size(), 1u);
  EXPECT_EQ(editor->hits[0].first.icon,
            (dir_ / "sys/icons/hicolor/48x48/apps/application-x-executable.png").string());
  EXPECT_THAT(titles("noicon"), IsEmpty());
  EXPECT_THAT(titles("vimo"), IsEmpty());
  // Quotes and backslashes are searched as text; the empty query sends nothing.
  EXPECT_THAT(titles("say \"hi\" \\"), ElementsAre("Say \"hi\" \\ there"));
  EXPECT_THAT(titles(""), IsEmpty());
}

// What the pages are handed for a stored icon: a file as it stands, an icon-theme name
// looked up in the theme; each granted, nothing for an unknown name or none.
TEST_F(Applications, StoredIconsAreHandedOutAsGrantedFiles) {
  std::string file = (dir_ / "sys/icons/hicolor/48x48/apps/browser.png").string();
  struct Case {
    std::string stored, handed_out;
  } cases[] = {{file, file}, {"browser", file}, {"no-such-icon", ""}, {"", ""}};
  for (const Case& c : cases) {
    FileGrants grants;
    EXPECT_EQ(hand_out_icon(c.stored, &grants), c.handed_out) << c.stored;
    EXPECT_EQ(grants.is_granted(c.handed_out), !c.handed_out.empty()) << c.stored;
    EXPECT_EQ(hand_out_icon(c.stored, nullptr), c.handed_out) << c.stored;
  }
}

TEST_F(Applications, DisabledApplicationsLeaveTheHitsButCount) {
  ASSERT_TRUE(init().has_value());
  auto store = stores_.open(kDisabledAndSearchPathStore);
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)->set(kDisabledAppListKey,
                            json::Array{json::Value((apps_ / "browser.desktop").string())}));
  auto found = search("fire");
  ASSERT_TRUE(found.has_value());
  EXPECT_THAT(found->hits, IsEmpty());
  EXPECT_EQ(found->total_hits, 1u);
  // A hand-edited store of the wrong shape is an error, not a crash.
  ASSERT_TRUE((*store)->set(kDisabledAppListKey, json::Value("oops")));
  auto broken = search("fire");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().to_string(),
            "an internal error occurred: 'disabled app list is stored in an array'");
}

TEST_F(Applications, MoreThanTenMatchesGiveTenHitsAndTheTotal) {
  for (int i = 0; i < 12; ++i) {
    write(apps_ / ("tool" + std::to_string(i) + ".desktop"),
          entry("Tool " + std::to_string(i), "browser"));
  }
  ASSERT_TRUE(init().has_value());
  auto found = search("tool");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->hits.size(), 10u);
  EXPECT_EQ(found->total_hits, 12u);

  // Disabled ones are left out before the ten are chosen: the rest fill the list.
  auto store = stores_.open(kDisabledAndSearchPathStore);
  ASSERT_TRUE(store.has_value());
  json::Array disabled;
  for (int i = 0; i < 8; ++i) disabled.emplace_back((apps_ / ("tool" + std::to_string(i) + ".desktop")).string());
  ASSERT_TRUE((*store)->set(kDisabledAppListKey, std::move(disabled)));
  found = search("tool");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->hits.size(), 4u);
  ASSERT_TRUE((*store)->set(kDisabledAppListKey, json::Array{json::Value((apps_ / "tool0.desktop").string())}));
  found = search("tool");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->hits.size(), 10u);
  for (const auto& [doc, score] : found->hits) EXPECT_NE(doc.id, (apps_ / "tool0.desktop").string());
}

TEST_F(Applications, ReindexFindsNewEntriesAndANextStartOpensWithoutIndexing) {
  ASSERT_TRUE(init().has_value());
  EXPECT_THAT(titles("gimp"), IsEmpty());
  write(apps_ / "gimp.desktop", entry("GIMP Image Editor", "browser"));
  EXPECT_THAT(titles("gimp"), IsEmpty());  // not before a re-index
  ASSERT_TRUE(reindex().has_value());
  EXPECT_THAT(titles("gimp"), ElementsAre("GIMP Image Editor"));
  // Only the new generation is left.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(index_root())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre(".build.lock", "current", "g000002", "g000002.lock"));

  // The next start opens the stored index: an entry added meanwhile is not found.
  fs::remove(apps_ / "gimp.desktop");
  auto next = restart();
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_THAT(titles("gimp"), ElementsAre("GIMP Image Editor"));
}

TEST_F(Applications, AnUnfinishedBuildIsRemovedAndNeverOpened) {
  ASSERT_TRUE(init().has_value());
  // A build killed half-way: its folder exists, `current` still names the old one.
  fs::create_directories(index_root() / "g000007/doc_store");
  write(index_root() / "stray.tmp", "x");
  ASSERT_TRUE(restart().has_value());
  EXPECT_TRUE(fs::exists(index_root() / "g000001"));
  EXPECT_FALSE(fs::exists(index_root() / "g000007"));
  EXPECT_FALSE(fs::exists(index_root() / "stray.tmp"));
  EXPECT_THAT(titles("fire"), ElementsAre("Firefox Web Browser"));

  // A first build killed before it was published: no `current`, so it is built anew.
  fs::remove(index_root() / "current");
  write(apps_ / "late.desktop", entry("Late Arrival", "browser"));
  ASSERT_TRUE(restart().has_value());
  EXPECT_THAT(titles("late"), ElementsAre("Late Arrival"));
}

TEST_F(Applications, SearchPathsAreStoredSettings) {
  ASSERT_TRUE(init().has_value());
  auto paths = get_app_search_paths(stores_);
  ASSERT_TRUE(paths.has_value());
  EXPECT_THAT(*paths, ElementsAre((dir_ / "home/data/applications").string(), apps_.string()));
  // Removing the system folder and re-indexing leaves no applications.
  ASSERT_TRUE(remove_app_search_path(stores_, apps_.string()).has_value());
  ASSERT_TRUE(remove_app_search_path(stores_, "/not/listed").has_value());
  ASSERT_TRUE(add_app_search_path(stores_, "/opt/apps").has_value());
  ASSERT_TRUE(add_app_search_path(stores_, "/opt/apps").has_value());
  EXPECT_THAT(*get_app_search_paths(stores_),
              ElementsAre((dir_ / "home/data/applications").string(), "/opt/apps"));
  ASSERT_TRUE(reindex().has_value());
  EXPECT_THAT(titles("fire"), IsEmpty());
}

// The machine's own applications (the system data folders, not the test's): one of them
// is found by a prefix of its name. Skipped on a machine without any.
TEST(InstalledApplications, OneIsFoundByAPrefixOfItsName) {
  TempDir dir;
  ScopedEnv env;
  env.set("XDG_DATA_HOME", (dir / "data").string());
  env.set("XDG_DATA_DIRS", nullptr);
  os::clear_icon_cache();
  std::vector<App> installed = get_all_apps(default_app_search_paths());
  std::erase_if(installed, [](const App& app) { return !app.icon; });
  if (installed.empty()) GTEST_SKIP() << "no desktop entries on this machine";
  // The application whose first word starts the fewest names, so that its prefix does not
  // drown in more than the ten hits a search gives.
  auto first_word = [](const App& a) { return lower_case_query(a.name.substr(0, a.name.find(' '))); };
  auto sharing = [&](const std::string& word) {
    return std::count_if(installed.begin(), installed.end(),
                         [&](const App& other) { return first_word(other).starts_with(word); });
  };
  const App& app = *std::min_element(
      installed.begin(), installed.end(),
      [&](const App& a, const App& b) { return sharing(first_word(a)) < sharing(first_word(b)); });
  std::string word = first_word(app);
  std::string prefix = word.substr(0, std::max<std::size_t>(3, word.size() - 1));

  runtime::Runtime runtime{2, 1};
  settings::MemoryKvStores stores;
  setup::AppLang lang;
  lang.set(setup::Lang::en);
  EngineRuntime engine;
  engine.start();
  search::SearchSourceRegistry registry;
  ApplicationServices services{runtime, stores, lang, engine, nullptr, {}};
  ASSERT_TRUE(runtime::asio::co_spawn(runtime.executor(), init_applications(services, registry),
                                      runtime::asio::use_future)
                  .get()
                  .has_value());
  ApplicationsSource source(services);
  auto found = runtime::asio::co_spawn(runtime.executor(),
                                       source.search(search::SearchQuery{0, 10, {{"query", prefix}}}),
                                       runtime::asio::use_future)
                   .get();
  ASSERT_TRUE(found.has_value());
  std::vector<std::string> ids;
  for (const auto& [doc, score] : found->hits) ids.push_back(doc.id);
  EXPECT_THAT(ids, ::testing::Contains(app.path.string())) << "prefix " << prefix;
  os::clear_icon_cache();
}

TEST(EngineRuntime, RunsJobsInOrderAndRefusesBeforeStart) {
  EngineRuntime engine;
  EXPECT_FALSE(engine.send(make_engine_job("a", [](std::any&) {})));
  engine.start();
  std::vector<int> order;
  std::promise<void> done;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(engine.send(make_engine_job("a", [&order, i](std::any& slot) {
      int count = slot.has_value() ? std::any_cast<int>(slot) : 0;
      slot = count + 1;
      order.push_back(i * 10 + count);
    })));
  }
  ASSERT_TRUE(engine.send(make_engine_job("b", [&](std::any& slot) {
    EXPECT_FALSE(slot.has_value());  // another name, another slot
    done.set_value();
  })));
  done.get_future().wait();
  EXPECT_THAT(order, ElementsAre(0, 11, 22, 33, 44));
}

}  // namespace
}  // namespace vimo::extension::applications
