/*
 * Stops a child process on purpose and checks the report the panic hook leaves behind. Each
 * death-test helper installs the hook and then ends the child. Parent and child share the
 * temporary folder through XDG_DATA_HOME, so the parent can read the report file once the child
 * has exited. The layout test calls the formatter directly, with no process involved.
 */
#include "src/lib/panic_hook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace vimo {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using vimo::testing::TempDir;

std::vector<std::filesystem::path> reports_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  // With an error code a missing folder yields an empty list instead of an exception, so the
  // caller's size check fails with a clear count.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().string().ends_with(kPanicReportSuffix)) files.push_back(entry.path());
  }
  return files;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

[[noreturn]] void panic_in_child_with_text() {
  set_panic_hook(&panic_hook);
  panic("stored shortcut string should be valid");
}

[[noreturn]] void panic_in_child_with_number() {
  set_panic_hook(&panic_hook);
  install_terminate_handler();
  // An exception leaving a thread ends the program through std::terminate, with a
  // payload that is not text.
  std::thread([] { throw 42; }).join();
  // Not reached when the terminate handler does its work. Ending here would be by signal, not with
  // code 101, and would fail the test.
  std::abort();
}

class PanicReport : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this fixture's folder
    ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
  }
  std::filesystem::path log_dir() const { return home_ / "Vimo AI" / "logs"; }

  TempDir home_;
};

TEST_F(PanicReport, TextPayloadWritesTheFourFields) {
  EXPECT_EXIT(panic_in_child_with_text(), ::testing::ExitedWithCode(101), "");
  auto files = reports_in(log_dir());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(files[0].filename().string(),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-panic\\.log"));
  std::string report = read_file(files[0]);
  // The first 19 characters are the time, as in 2026-01-02-03-04-05, and the report must carry the
  // very same one.
  std::string time = files[0].filename().string().substr(0, 19);
  EXPECT_TRUE(report.starts_with("Time: [" + time + "]\nLocation: [")) << report;
  EXPECT_THAT(report,
              ContainsRegex("\nLocation: \\[[^]]*panic_hook_test\\.cpp:[0-9]+:[0-9]+\\]\n"));
  EXPECT_THAT(report,
              HasSubstr("\nMessage: [stored shortcut string should be valid]\nBacktrace: \n"));
}

TEST_F(PanicReport, OtherPayloadIsAnUnknownMessage) {
  EXPECT_EXIT(panic_in_child_with_number(), ::testing::ExitedWithCode(101), "");
  auto files = reports_in(log_dir());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(read_file(files[0]), HasSubstr("\nMessage: [Unknown panic message]\n"));
}

TEST_F(PanicReport, UncreatableLogFolderStillShowsTheReportOnStandardError) {
  std::ofstream(home_ / "file") << "x";
  ::setenv("XDG_DATA_HOME", (home_ / "file").c_str(), 1);  // a file where a folder must go
  // The child inherits the changed variable. The pattern skips the Location line between Time and
  // Message.
  EXPECT_EXIT(panic_in_child_with_text(), ::testing::ExitedWithCode(101),
              "Panic hook error: failed to create log directory: .*\nTime: \\[.*Message: "
              "\\[stored shortcut string should be valid\\]");
}

TEST(PanicReportText, Layout) {
  PanicInfo info{.message = "boom", .file = "src/a.cpp", .line = 3, .column = 7};
  EXPECT_EQ(format_panic_report("2026-01-02-03-04-05", info, "0# main\n"),
            "Time: [2026-01-02-03-04-05]\nLocation: [src/a.cpp:3:7]\nMessage: [boom]\nBacktrace: "
            "\n0# main\n");
}

}  // namespace
}  // namespace vimo
