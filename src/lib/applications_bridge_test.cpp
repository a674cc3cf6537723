// The applications source end to end: the core with a fixture tree of desktop entries as
// its data folders, commands sent through the command bridge as the page sends them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/lib/testing/test_core.h"
#include "src/os/icons/icons.h"
#include "src/shell/bridge/bridge.h"
#include "src/shell/host/memory_autostart.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vimo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class NoEvents : public EventSink {
 public:
  void emit(std::string_view, json::Value) override {}
};

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The test's folders as the program's own, set before the core is built: it finds its
// data folder when its commands are registered.
struct TestFolders {
  explicit TestFolders(const vimo::testing::TempDir& dir) {
    env.set("HOME", (dir / "home").string());
    env.set("XDG_DATA_HOME", (dir / "home/data").string());
    env.set("XDG_CONFIG_HOME", (dir / "home/config").string());
    env.set("XDG_DATA_DIRS", (dir / "share").string());
  }
  vimo::testing::ScopedEnv env;
};

class ApplicationsThroughTheBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    write(dir_ / "share/icons/hicolor/index.theme",
          "[Icon Theme]\nDirectories=scalable/apps\n[scalable/apps]\nSize=64\nMinSize=8\n"
          "MaxSize=512\nType=Scalable\n");
    write(dir_ / "share/icons/hicolor/scalable/apps/firefox.svg", "<svg/>");
    write(dir_ / "share/applications/firefox.desktop",
          "[Desktop Entry]\nType=Application\nName=Firefox\nName[zh_CN]=火狐\n"
          "Exec=firefox %u\nIcon=firefox\n");
    write(dir_ / "share/applications/hidden.desktop",
          "[Desktop Entry]\nType=Application\nName=Firewall\nExec=fw\nIcon=firefox\n"
          "NoDisplay=true\n");
    os::clear_icon_cache();
  }
  void TearDown() override { os::clear_icon_cache(); }

  // The reply text of one request.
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

  // The titles and icons of the applications hits for `text`.
  std::vector<std::string> search(std::string_view text) {
    json::Value reply = call("query_vimo_fusion",
                             R"({"from": 0, "size": 10, "queryTimeout": 5000, "queryStrings":
                                 {"query": ")" + std::string(text) + R"("}})");
    std::vector<std::string> found;
    const json::Value* value = reply.find("value");
    const json::Value* hits = value ? value->find("hits") : nullptr;
    if (hits == nullptr || !hits->is_array()) {
      ADD_FAILURE() << json::to_compact(reply);
      return found;
    }
    for (const json::Value& hit : hits->as_array()) {
      const json::Value* doc = hit.find("document");
      if (doc->find("category")->if_string() == nullptr ||
          *doc->find("category")->if_string() != "Application") {
        continue;
      }
      found.push_back(doc->find("title")->as_string() + " " + doc->find("icon")->as_string());
    }
    return found;
  }

  vimo::testing::TempDir dir_;
  TestFolders folders_{dir_};
  vimo::testing::TestCore core_;
  NoEvents events_;
  shell::MemoryAutostart autostart_;
  dispatch::Dispatcher dispatcher_ = core_.dispatcher(events_, autostart_);
  shell::Bridge bridge_{core_.main_thread, dispatcher_};
};

TEST_F(ApplicationsThroughTheBridge, FindsTheFixtureAndANewEntryAfterReindexing) {
  json::Value setup = call("backend_setup", R"({"appLang": "en"})");
  ASSERT_EQ(setup.find("ok")->as_bool(), true) << json::to_compact(setup);

  std::string icon = (dir_ / "share/icons/hicolor/scalable/apps/firefox.svg").string();
  EXPECT_THAT(search("fire"), ::testing::ElementsAre("Firefox " + icon));

  write(dir_ / "home/data/applications/editor.desktop",
        "[Desktop Entry]\nType=Application\nName=Fire Editor\nExec=ed\nIcon=firefox\n");
  EXPECT_THAT(search("fire"), ::testing::ElementsAre("Firefox " + icon));
  json::Value reindexed = call("reindex_applications", "{}");
  ASSERT_EQ(reindexed.find("ok")->as_bool(), true) << json::to_compact(reindexed);
  EXPECT_THAT(search("fire"),
              ::testing::UnorderedElementsAre("Firefox " + icon, "Fire Editor " + icon));

  json::Value list = call("get_app_list", "{}");
  EXPECT_THAT(json::to_compact(list), HasSubstr(R"("name":"Fire Editor")"));
  json::Value paths = call("get_app_search_path", "{}");
  EXPECT_THAT(json::to_compact(paths), HasSubstr((dir_ / "share/applications").string()));
}

}  // namespace
}  // namespace vimo
