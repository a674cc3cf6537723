#include "src/os/file_index/crawl_scope.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vimo::os {
namespace {

using ::testing::ElementsAre;

// The indexer's settings live in memory for these tests (GSettings picks its backend once).
const bool kMemorySettings = [] { return ::setenv("GSETTINGS_BACKEND", "memory", 1) == 0; }();

class CrawlScope : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kMemorySettings);
    settings_ = g_settings_new(kIndexerSettingsSchema);
    home_ = g_get_home_dir();
    set("index-recursive-directories", {"$HOME/Projects", "&DESKTOP"});
    set("ignored-directories", {"po", "CVS"});
  }
  void TearDown() override { g_object_unref(settings_); }

  void set(const char* key, const std::vector<std::string>& values) {
    std::vector<const char*> v;
    for (const std::string& s : values) v.push_back(s.c_str());
    v.push_back(nullptr);
    ASSERT_TRUE(g_settings_set_strv(settings_, key, v.data()));
  }
  std::vector<std::string> get(const char* key) {
    gchar** values = g_settings_get_strv(settings_, key);
    std::vector<std::string> list;
    for (gchar** p = values; *p != nullptr; ++p) list.emplace_back(*p);
    g_strfreev(values);
    return list;
  }

  GSettings* settings_ = nullptr;
  std::string home_;
};

TEST_F(CrawlScope, SearchFoldersAreAddedOnceAndExclusionsOnlyOutsideTheIndexedFolders) {
  auto added = add_to_crawl_scope(
      {"/data/photos/", "/data/photos", home_ + "/Projects", "/srv/music"},
      {
          "/data/photos/raw",          // inside a folder that was not indexed before: ignored
          home_ + "/Projects/build/",  // already indexed ($HOME/Projects): stays indexed
          home_ + "/Desktop/tmp",      // already indexed (&DESKTOP)
          "/elsewhere",                // outside everything: ignored
          "po",                        // already ignored
      });
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_THAT(get("index-recursive-directories"),
              ElementsAre("$HOME/Projects", "&DESKTOP", "/data/photos", "/srv/music"));
  EXPECT_THAT(get("ignored-directories"),
              ElementsAre("po", "CVS", "/data/photos/raw", "/elsewhere"));

  // Again: nothing changes.
  ASSERT_TRUE(add_to_crawl_scope({"/data/photos"}, {"/data/photos/raw"}).has_value());
  EXPECT_EQ(get("index-recursive-directories").size(), 4u);
  EXPECT_EQ(get("ignored-directories").size(), 4u);
}

TEST_F(CrawlScope, EmptyListsChangeNothing) {
  ASSERT_TRUE(add_to_crawl_scope({}, {}).has_value());
  EXPECT_THAT(get("index-recursive-directories"), ElementsAre("$HOME/Projects", "&DESKTOP"));
  EXPECT_THAT(get("ignored-directories"), ElementsAre("po", "CVS"));
}

// A settings service that cannot be reached (no session bus) takes the writes and then
// reverts them: that is a failure, not a changed scope. Run in a child of its own, where
// GSettings has not picked its backend yet.
TEST(CrawlScopeSaving, ASettingsServiceThatCannotSaveIsAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("GSETTINGS_BACKEND", "dconf", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        ::unsetenv("DISPLAY");
        auto added = add_to_crawl_scope({"/srv/nowhere-saved"}, {});
        std::_Exit(added.has_value() ? 1 : 7);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace vimo::os
