#include "src/util/logging/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "src/util/logging/log.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_dir.h"

VIMO_LOG_TARGET("vimo_lib::util::logging_test");

namespace vimo::log {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vimo::testing::IsOk;
using vimo::testing::TempDir;

TEST(LogFilter, Directives) {
  auto filter = parse_log_filter("info,vimo_lib=debug");
  ASSERT_THAT(filter, IsOk());
  EXPECT_EQ(filter->default_level(), LevelFilter::kInfo);
  EXPECT_THAT(filter->directives(), ElementsAre(Directive{"vimo_lib", LevelFilter::kDebug}));

  // A bare piece that is not a level is a target at trace; an empty piece counts too;
  // level names ignore case; the text after the first '=' is the level.
  filter = parse_log_filter("engine,vimo_lib=WARN,");
  ASSERT_THAT(filter, IsOk());
  EXPECT_EQ(filter->default_level(), LevelFilter::kOff);
  EXPECT_THAT(filter->directives(), ElementsAre(Directive{"engine", LevelFilter::kTrace},
                                                Directive{"vimo_lib", LevelFilter::kWarn},
                                                Directive{"", LevelFilter::kTrace}));
}

TEST(LogFilter, UnknownLevelNamesTheLevelAndThePiece) {
  EXPECT_EQ(parse_log_filter("info,vimo_lib=loud").error(),
            "log level 'loud' set in 'vimo_lib=loud' is invalid");
  EXPECT_EQ(parse_log_filter("a=b=c").error(), "log level 'b=c' set in 'a=b=c' is invalid");
}

TEST(LogFilter, LongestMatchingTargetWins) {
  Filter filter = *parse_log_filter("vimo_lib=trace");
  struct Case {
    Level level;
    std::string_view target;
    bool passes;
  };
  for (const Case& c : {
           Case{Level::kTrace, "vimo_lib", true},
           Case{Level::kDebug, "vimo_lib::setup", true},
           Case{Level::kError, "vimo_library", false},  // not below vimo_lib: no "::"
           Case{Level::kError, "engine::kvstore", false},
       }) {
    EXPECT_EQ(filter.enabled(c.level, c.target), c.passes) << c.target;
  }

  filter = *parse_log_filter("warn,a=trace,a::b=error");
  EXPECT_TRUE(filter.enabled(Level::kTrace, "a::c"));
  EXPECT_FALSE(filter.enabled(Level::kWarn, "a::b::c"));
  EXPECT_TRUE(filter.enabled(Level::kWarn, "other"));
  EXPECT_FALSE(filter.enabled(Level::kInfo, "other"));
}

TEST(LogLine, Format) {
  std::tm tm{};
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  EXPECT_EQ(format_log_line({Level::kInfo, "vimo_lib::server::servers", 415, "hello [x]"}, tm),
            "[03-07 14:05:09] [INF] [vimo_lib::server::servers:415] hello [x]");
  EXPECT_EQ(format_log_line({Level::kWarn, "vimo_lib", std::nullopt, "m"}, tm),
            "[03-07 14:05:09] [WAR] [vimo_lib] m");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LogFile, LargerThanLimitStartsAfresh) {
  TempDir dir;
  for (auto [size, kept] :
       {std::pair{kMaxLogFileSize, true}, std::pair{kMaxLogFileSize + 1, false}}) {
    auto path = dir / "logs" / "Vimo-AI.log";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << std::string(size, 'x');
    auto fd = open_log_file(path);
    ASSERT_THAT(fd, IsOk());
    ASSERT_EQ(::write(*fd, "y", 1), 1);
    ::close(*fd);
    EXPECT_EQ(std::filesystem::file_size(path), kept ? size + 1 : 1) << size;
  }
}

TEST(LogFile, MissingFolderIsCreated) {
  TempDir dir;
  auto fd = open_log_file(log_file_path(dir / "a" / "b"));
  ASSERT_THAT(fd, IsOk());
  ::close(*fd);
  EXPECT_TRUE(std::filesystem::exists(dir / "a" / "b" / "Vimo-AI.log"));
}

TEST(Logger, WritesPassingRecordsToTheFile) {
  TempDir dir;
  auto fd = open_log_file(dir / "Vimo-AI.log");
  ASSERT_THAT(fd, IsOk());
  install_logger(*parse_log_filter("vimo_lib=debug"), false, *fd);
  LOG_DEBUG("value [{}]", 42);
  LOG_TRACE("dropped");
  install_logger(Filter(), false, -1);
  ::close(*fd);
  std::string text = read_file(dir / "Vimo-AI.log");
  EXPECT_THAT(text, HasSubstr("] [DBG] [vimo_lib::util::logging_test:"));
  EXPECT_THAT(text, HasSubstr("] value [42]\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("dropped")));
}

TEST(Logger, InitOverridesTheInheritedFilter) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  ::setenv("VIMO_LOG", "error", 1);
  init_logging();
  EXPECT_STREQ(std::getenv("VIMO_LOG"), "vimo_lib=trace");
  EXPECT_TRUE(enabled(Level::kTrace, "vimo_lib::anything"));
  EXPECT_FALSE(enabled(Level::kError, "quarn"));
  LOG_TRACE("traced");
  install_logger(Filter(), false, -1);
  EXPECT_THAT(read_file(dir / "Vimo AI" / "logs" / "Vimo-AI.log"), HasSubstr("] [TRC] ["));
}

}  // namespace
}  // namespace vimo::log
