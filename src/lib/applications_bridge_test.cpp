// The applications source end to end: the core with a fixture tree of desktop entries as
// its data folders, commands sent through the command bridge as the page sends them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "lib/json/writer.h"
#include "src/lib/testing/bridge_test.h"
#include "src/os/icons/icons.h"

namespace vimo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Makes the parent folders first, because an output stream does not create them. The stream is a
// temporary, so it is flushed and closed before the function returns and the next command can read
// the file.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The fixture tree has one visible entry, one hidden entry and an icon theme that resolves the
// icon name both of them use.
class ApplicationsThroughTheBridge : public vimo::testing::BridgeTest {
 protected:
  void SetUp() override {
    // The theme index has to list `scalable/apps`, as an icon theme finds its images through the
    // folders named in its index.
    write(dir_ / "share/icons/hicolor/index.theme",
          "[Icon Theme]\nDirectories=scalable/apps\n[scalable/apps]\nSize=64\nMinSize=8\n"
          "MaxSize=512\nType=Scalable\n");
    write(dir_ / "share/icons/hicolor/scalable/apps/firefox.svg", "<svg/>");
    write(dir_ / "share/applications/firefox.desktop",
          "[Desktop Entry]\nType=Application\nName=Firefox\nName[zh_CN]=火狐\n"
          "Exec=firefox %u\nIcon=firefox\n");
    // "Firewall" matches the search text "fire" as well, so the exact result lists below also show
    // that `NoDisplay=true` keeps an entry out of the hits.
    write(dir_ / "share/applications/hidden.desktop",
          "[Desktop Entry]\nType=Application\nName=Firewall\nExec=fw\nIcon=firefox\n"
          "NoDisplay=true\n");
    // The icon cache outlives a single test, so it is emptied before and after: a path found in
    // one test's folder must not answer for another's.
    os::clear_icon_cache();
  }
  void TearDown() override { os::clear_icon_cache(); }

  // The titles and icons of the applications hits for `text`.
  std::vector<std::string> search(std::string_view text) {
    json::Value reply = search_all(text);
    std::vector<std::string> found;
    // An error reply has no `value.hits`; it is reported with its full text and gives an empty
    // list, so the caller's comparison fails without a null dereference.
    const json::Value* value = reply.find("value");
    const json::Value* hits = value ? value->find("hits") : nullptr;
    if (hits == nullptr || !hits->is_array()) {
      ADD_FAILURE() << json::to_compact(reply);
      return found;
    }
    for (const json::Value& hit : hits->as_array()) {
      const json::Value* doc = hit.find("document");
      // The search covers other sources too; their hits are dropped here so that they cannot
      // disturb the expected lists.
      if (doc->find("category")->if_string() == nullptr ||
          *doc->find("category")->if_string() != "Application") {
        continue;
      }
      // Title and icon path are joined by a space, so one string comparison checks both.
      found.push_back(doc->find("title")->as_string() + " " + doc->find("icon")->as_string());
    }
    return found;
  }
};

TEST_F(ApplicationsThroughTheBridge, FindsTheFixtureAndANewEntryAfterReindexing) {
  // The set-up command comes first, as it does from the page, and a failure stops the test before
  // the searches.
  json::Value setup = call("backend_setup", R"({"appLang": "en"})");
  ASSERT_EQ(setup.find("ok")->as_bool(), true) << json::to_compact(setup);

  std::string icon = (dir_ / "share/icons/hicolor/scalable/apps/firefox.svg").string();
  EXPECT_THAT(search("fire"), ::testing::ElementsAre("Firefox " + icon));

  write(dir_ / "home/data/applications/editor.desktop",
        "[Desktop Entry]\nType=Application\nName=Fire Editor\nExec=ed\nIcon=firefox\n");
  // Writing the file is not enough: the new entry stays out of the results until
  // `reindex_applications` has run.
  EXPECT_THAT(search("fire"), ::testing::ElementsAre("Firefox " + icon));
  json::Value reindexed = call("reindex_applications", "{}");
  ASSERT_EQ(reindexed.find("ok")->as_bool(), true) << json::to_compact(reindexed);
  // Both titles match "fire" and their ranking is not part of this test, hence the unordered
  // comparison.
  EXPECT_THAT(search("fire"),
              ::testing::UnorderedElementsAre("Firefox " + icon, "Fire Editor " + icon));

  json::Value list = call("get_app_list", "{}");
  EXPECT_THAT(json::to_compact(list), HasSubstr(R"("name":"Fire Editor")"));
  json::Value paths = call("get_app_search_path", "{}");
  EXPECT_THAT(json::to_compact(paths), HasSubstr((dir_ / "share/applications").string()));
}

TEST_F(ApplicationsThroughTheBridge, AppMetadataOfAFileAndOfAMissingOne) {
  const fs::path file = dir_ / "share/applications/firefox.desktop";
  // Last written and last read at 2023-11-14 22:13:20.123 UTC.
  const struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  // The first element sets the access time and the second the modification time. The reply counts
  // whole milliseconds: 1700000000 s and 123456789 ns become 1700000000123, with the remaining
  // 456789 ns dropped.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  // The path is pasted into the JSON text unescaped, which works as long as it holds no quote or
  // backslash.
  json::Value reply = call("get_app_metadata", R"({"appName": "Firefox", "appPath": ")" +
                                                   file.string() + R"("})");
  ASSERT_EQ(reply.find("ok")->as_bool(), true) << json::to_compact(reply);
  const json::Value& metadata = *reply.find("value");
  std::vector<std::string> keys;
  for (const auto& member : metadata.as_object()) keys.push_back(member.key);
  // The keys are compared in sequence, so the order of the members in the reply is fixed as well
  // as their names.
  EXPECT_THAT(keys, ::testing::ElementsAre("name", "where", "size", "created", "modified",
                                           "lastOpened"));
  EXPECT_EQ(*metadata.find("name"), json::Value("Firefox"));
  EXPECT_EQ(*metadata.find("where"), json::Value((dir_ / "share/applications").string()));
  EXPECT_EQ(metadata.find("size")->as_u64(), fs::file_size(file));
  // `utimensat` cannot set a creation time, so this checks for a number without expecting a
  // particular one.
  EXPECT_TRUE(metadata.find("created")->as_u64().has_value());
  EXPECT_EQ(metadata.find("modified")->as_u64(), 1700000000123u);
  EXPECT_EQ(metadata.find("lastOpened")->as_u64(), 1700000000123u);

  // A file that does not exist: the system's text.
  reply = call("get_app_metadata", R"({"appName": "Gone", "appPath": ")" +
                                       (dir_ / "share/applications/gone.desktop").string() +
                                       R"("})");
  EXPECT_EQ(reply.find("ok")->as_bool(), false);
  // The raw string needs the delimiter `j` because the expected text itself contains a closing
  // parenthesis followed by a quote.
  EXPECT_EQ(json::to_compact(*reply.find("error")), R"j("No such file or directory (os error 2)")j");

  // A path cut short by a NUL character names no file of its own, never the file before it.
  reply = call("get_app_metadata", R"({"appName": "Firefox", "appPath": ")" + file.string() +
                                       R"(\u0000.txt"})");
  EXPECT_EQ(reply.find("ok")->as_bool(), false) << json::to_compact(reply);
  EXPECT_THAT(json::to_compact(*reply.find("error")), HasSubstr("NUL"));
}

}  // namespace
}  // namespace vimo
