#include "src/os/folders/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace vimo::os {
namespace {

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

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

}  // namespace
}  // namespace vimo::os
