/*
 * Sets the environment variables the folder functions read, calls them and compares the paths,
 * covering precedence, rejected relative values and list parsing. Several calls in one test can
 * expect different results because the environment is read afresh each time.
 */
#include "src/os/folders/folders.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace vimo::os {
namespace {

using testing::ScopedEnv;

TEST(Folders, XdgVariablesWinOverHome) {
  ScopedEnv env;
  env.set("HOME", "/home/ann");
  env.set("XDG_DATA_HOME", "/tmp/data");
  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("XDG_CACHE_HOME", "relative/cache");  // not absolute: ignored
  EXPECT_EQ(data_home(), std::filesystem::path("/tmp/data"));
  EXPECT_EQ(config_home(), std::filesystem::path("/home/ann/.config"));
  EXPECT_EQ(cache_home(), std::filesystem::path("/home/ann/.cache"));
}

TEST(Folders, NoHomeAndNoVariableGivesNothing) {
  ScopedEnv env;
  env.set("HOME", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(data_home(), std::nullopt);
}

TEST(Folders, DataDirsKeepAbsoluteEntriesOnce) {
  ScopedEnv env;
  // The first entry loses its slash and so matches the last one; the relative and the empty entry
  // are skipped, which leaves two.
  env.set("XDG_DATA_DIRS", "/opt/a/:relative::/usr/share:/opt/a");
  EXPECT_EQ(data_dirs(), (std::vector<std::filesystem::path>{"/opt/a", "/usr/share"}));
  // A list with no absolute entry is treated like an unset one.
  env.set("XDG_DATA_DIRS", "relative");
  EXPECT_EQ(data_dirs(),
            (std::vector<std::filesystem::path>{"/usr/local/share", "/usr/share"}));
  env.set("XDG_CONFIG_DIRS", nullptr);
  EXPECT_EQ(config_dirs(), (std::vector<std::filesystem::path>{"/etc/xdg"}));
}

}  // namespace
}  // namespace vimo::os
