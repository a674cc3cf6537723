// The applications source end to end: the core with a fixture tree of desktop entries as
// its data folders, commands sent through the command bridge as the page sends them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "lib/json/writer.h"
#include "src/lib/testing/bridge_test.h"
#include "src/os/icons/icons.h"

namespace vimo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class ApplicationsThroughTheBridge : public vimo::testing::BridgeTest {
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

  // The titles and icons of the applications hits for `text`.
  std::vector<std::string> search(std::string_view text) {
    json::Value reply = search_all(text);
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
