// The real GIO opener on fixture desktop entries that only touch files in a temporary
// folder: no application of the machine is started.
#include "src/os/opener/gio_opener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/support/result_matchers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vimo::os {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vimo::testing::IsErrorThat;
using vimo::testing::IsOk;

namespace fs = std::filesystem;

bool appears(const fs::path& path) {
  for (int i = 0; i < 100 && !fs::exists(path); ++i) std::this_thread::sleep_for(50ms);
  return fs::exists(path);
}

class GioOpenerTest : public ::testing::Test {
 protected:
  GioOpenerTest() {
    // No display and no session bus: GIO must not find either.
    env.set("DISPLAY", nullptr);
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vimo-test-bus");
  }
  fs::path entry(std::string_view name, std::string_view body) {
    fs::path path = dir / name;
    std::ofstream(path) << "[Desktop Entry]\nType=Application\n" << body;
    return path;
  }
  vimo::testing::ScopedEnv env;
  vimo::testing::TempDir dir;
  GioOpener opener;
};

TEST_F(GioOpenerTest, LaunchesAnEntryInItsWorkingFolderWithFieldCodesAsArguments) {
  fs::create_directories(dir / "work");
  // %c is the entry's name: it must arrive as one argument, its shell characters inert.
  auto path = entry("marker.desktop",
                    "Name=x; touch pwned; $(touch pwned2)\nExec=touch launched %c %f %U\nPath=" +
                        (dir / "work").string() + "\n");
  ASSERT_THAT(opener.launch_desktop_entry(path), IsOk());
  EXPECT_TRUE(appears(dir / "work" / "launched"));
  EXPECT_TRUE(appears(dir / "work" / "x; touch pwned; $(touch pwned2)"));
  EXPECT_FALSE(fs::exists(dir / "work" / "pwned"));
  EXPECT_FALSE(fs::exists(dir / "work" / "pwned2"));
}

TEST_F(GioOpenerTest, RefusesWhatIsNoLaunchableEntry) {
  EXPECT_THAT(opener.launch_desktop_entry(dir / "missing.desktop"),
              IsErrorThat(HasSubstr("is not a valid desktop entry")));
  auto no_exec = opener.launch_desktop_entry(entry("noexec.desktop", "Name=n\n"));
  EXPECT_THAT(no_exec, IsErrorThat(HasSubstr("Exec")));
  EXPECT_THAT(opener.launch_desktop_entry(
                  entry("gone.desktop", "Name=g\nExec=/nonexistent/vimo-program\n")),
              IsErrorThat(HasSubstr("is not a valid desktop entry")));
}

TEST_F(GioOpenerTest, AUriWithoutAHandlerIsAnError) {
  auto opened = opener.open_uri("vimo-test-no-handler:x");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().empty());
}

}  // namespace
}  // namespace vimo::os
