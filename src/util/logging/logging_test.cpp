/*
 * Checks filtering, line format, opening and rotating the log file, escaping and capping, with
 * real files in temporary folders. The tests that log install a logger, use the LOG_ macros under
 * the target named below, and then install Filter() without outputs before they read the file.
 * That last install is needed because the logger belongs to the whole process: a logger left in
 * place would keep writing to a file the test has finished with.
 */
#include "src/util/logging/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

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

  // "a::b" is longer than "a", so a::b::c gets the error limit even though "a=trace" would pass
  // the record; a::c matches only "a", and "other" falls back to warn.
  filter = *parse_log_filter("warn,a=trace,a::b=error");
  EXPECT_TRUE(filter.enabled(Level::kTrace, "a::c"));
  EXPECT_FALSE(filter.enabled(Level::kWarn, "a::b::c"));
  EXPECT_TRUE(filter.enabled(Level::kWarn, "other"));
  EXPECT_FALSE(filter.enabled(Level::kInfo, "other"));
}

TEST(LogLine, Format) {
  std::tm tm{};
  // tm_mon counts from 0, so 2 is printed as 03.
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

mode_t mode_of(const std::filesystem::path& path) {
  // Zeroed so that after a failed stat the mode compared is 0, not a leftover value; the EXPECT
  // below does not end the function.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LogFile, LargerThanLimitIsMovedAsideAtStart) {
  TempDir dir;
  auto path = dir / "Vimo-AI.log";
  auto rotated = dir / "Vimo-AI.log.1";
  std::ofstream(rotated) << "older run";
  // The limit itself is tested first: 40000 bytes stay, the "y" is appended and "older run"
  // survives. At 40001 the file is moved over "older run" and the new one holds just "y". The
  // order matters, since the second pass replaces the rotated file.
  for (auto [size, kept] :
       {std::pair{kMaxLogFileSize, true}, std::pair{kMaxLogFileSize + 1, false}}) {
    std::ofstream(path) << std::string(size, 'x');
    auto fd = open_log_file(path);
    ASSERT_THAT(fd, IsOk());
    ASSERT_EQ(::write(*fd, "y", 1), 1);
    ::close(*fd);
    EXPECT_EQ(std::filesystem::file_size(path), kept ? size + 1 : 1) << size;
    EXPECT_EQ(read_file(rotated), kept ? "older run" : std::string(size, 'x')) << size;
  }
}

TEST(LogFile, FoldersAndFileArePrivate) {
  TempDir dir;
  auto fd = open_log_file(log_file_path(dir / "a" / "b"));
  ASSERT_THAT(fd, IsOk());
  ::close(*fd);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "Vimo-AI.log"), 0600u);

  // A file left readable by an older version is made private.
  ASSERT_EQ(::chmod((dir / "a" / "b" / "Vimo-AI.log").c_str(), 0644), 0);
  fd = open_log_file(log_file_path(dir / "a" / "b"));
  ASSERT_THAT(fd, IsOk());
  ::close(*fd);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "Vimo-AI.log"), 0600u);

  // A file where a folder should be.
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(open_log_file(dir / "file" / "Vimo-AI.log").has_value());
}

// Logs `count` records "record <n>" from each of `threads` threads through a logger whose
// file is capped at `cap` bytes.
void log_records(const std::filesystem::path& path, std::uintmax_t cap, int threads, int count) {
  auto fd = open_log_file(path);
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_THAT(fd, IsOk());
  // The LogFile overload hands the descriptor to the logger, which closes it on rotation or
  // replacement, so it is not closed here.
  install_logger(*parse_log_filter("vimo_lib=debug"), false, LogFile{*fd, path, cap});
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, count] {
      // Numbers do not repeat across threads: with 300 records each, thread 2 logs 600 to 899.
      for (int n = 0; n < count; ++n) LOG_INFO("record {}", t * count + n);
    });
  }
  // Joined before the logger is replaced, or the remaining records would be dropped.
  for (std::thread& worker : workers) worker.join();
  install_logger(Filter(), false, -1);
}

TEST(Logger, AFullFileIsMovedAsideDuringTheRun) {
  TempDir dir;
  auto path = dir / "Vimo-AI.log";
  constexpr std::uintmax_t kCap = 1000;
  // A line takes some 68 bytes, so the file passes 1000 at about each 15th record and is moved
  // some 13 times. Each move replaces the previous one, which leaves the last two files to check.
  log_records(path, kCap, 1, 200);

  std::vector<std::string> older = lines_of(rotated_log_path(path));
  std::vector<std::string> current = lines_of(path);
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(mode_of(path), 0600u);
  // The file passed the cap by one record at most before it was moved.
  std::uintmax_t line_size = older.back().size() + 1;
  EXPECT_GT(std::filesystem::file_size(rotated_log_path(path)), kCap);
  EXPECT_LE(std::filesystem::file_size(rotated_log_path(path)), kCap + line_size);
  EXPECT_LE(std::filesystem::file_size(path), kCap);
  // The newest records, in order, with none lost across the move.
  std::vector<std::string> both = older;
  both.insert(both.end(), current.begin(), current.end());
  EXPECT_THAT(both.back(), ::testing::EndsWith("] record 199"));
  // The text from the last space on is the record number; stoi skips the space. Steps of exactly 1
  // show that no surviving record was doubled or swapped and none between them lost.
  for (std::size_t i = 1; i < both.size(); ++i) {
    int previous = std::stoi(both[i - 1].substr(both[i - 1].rfind(' ')));
    EXPECT_EQ(std::stoi(both[i].substr(both[i].rfind(' '))), previous + 1) << both[i];
  }
}

TEST(Logger, ThreadsLoggingAcrossMovesLeaveWholeLines) {
  TempDir dir;
  auto path = dir / "Vimo-AI.log";
  log_records(path, 2000, 4, 300);
  for (const auto& file : {path, rotated_log_path(path)}) {
    for (const std::string& line : lines_of(file)) {
      // MatchesRegex has to match the entire line, so a torn or mixed record fails.
      EXPECT_THAT(line,
                  ::testing::MatchesRegex(
                      R"(\[.*\] \[INF\] \[vimo_lib::util::logging_test:[0-9]+\] record [0-9]+)"));
    }
    // The cap of 2000 plus one record, which is shorter than 100 bytes here.
    EXPECT_LE(std::filesystem::file_size(file), 2100u);
  }
}

TEST(Logger, AFileThatCannotBeMovedIsEmptiedInstead) {
  TempDir dir;
  auto path = dir / "Vimo-AI.log";
  // rename() cannot replace a folder with a file, so each rotation falls back to emptying the log.
  // At some 68 bytes a record that happens after each 8th, so the last four of 100 remain, record
  // 99 among them.
  std::filesystem::create_directories(rotated_log_path(path) / "in the way");
  log_records(path, 500, 1, 100);
  EXPECT_LE(std::filesystem::file_size(path), 500u);
  EXPECT_THAT(lines_of(path).back(), ::testing::EndsWith("] record 99"));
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

TEST(EscapeControls, KeepsEachRecordOnOneLine) {
  struct Case {
    std::string_view text, escaped;
  };
  // Expected values are raw strings, so \n in them is a backslash and an n. The NUL case gives its
  // length, since a string_view made from the literal alone would end before the NUL.
  for (const Case& c : {
           Case{"plain text", "plain text"},
           Case{"two\nlines", R"(two\nlines)"},
           Case{"cr\r\nlf", R"(cr\r\nlf)"},
           Case{"a\tb", R"(a\tb)"},
           Case{"\x1b[31mred", R"(\x1b[31mred)"},
           Case{"del\x7f", R"(del\x7f)"},
           Case{std::string_view("nul\0", 4), R"(nul\x00)"},
           Case{R"(C:\path\n)", R"(C:\\path\\n)"},  // a backslash cannot fake an escape
           Case{"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
                "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
       }) {
    EXPECT_EQ(escape_controls(c.text), c.escaped) << c.text;
  }
}

TEST(Logger, QuotedTextIsEscapedAndLongRecordsAreCut) {
  TempDir dir;
  auto fd = open_log_file(dir / "Vimo-AI.log");
  ASSERT_THAT(fd, IsOk());
  install_logger(*parse_log_filter("vimo_lib=debug"), false, *fd);
  // Text from outside, as std::string, string_view and C string: none may start a line
  // of its own or reach the terminal as an escape sequence.
  std::string forged = "x]\n[12-17 00:00:00] [ERROR] [vimo_lib::server:1] forged";
  LOG_DEBUG("open document [{}] [{}] [{}]\nsecond line of the program's own", forged,
            std::string_view("\x1b[2J"), "tab\there");
  LOG_DEBUG("padded [{:>6}] number [{:03}]", "ab", 7);
  LOG_DEBUG("request [{}]", std::string(8 << 20, 'r'));
  // The three-byte character starts at the last byte under the cap, so a cut at the cap would
  // split it.
  std::string cut_inside_a_character(kMaxLogMessageBytes - 1, 'a');
  cut_inside_a_character += "\xE6\x97\xA5";
  LOG_DEBUG("{}", cut_inside_a_character);
  install_logger(Filter(), false, -1);
  ::close(*fd);

  std::vector<std::string> lines = lines_of(dir / "Vimo-AI.log");
  // Four records make five lines: the line break in the first format string is the program's own
  // and is not escaped.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(
                            R"(open document [x]\n[12-17 00:00:00] [ERROR] [vimo_lib::server:1] forged])"
                            R"( [\x1b[2J] [tab\there])"));
  EXPECT_EQ(lines[1], "second line of the program's own");
  EXPECT_THAT(lines[2], ::testing::EndsWith("padded [    ab] number [007]"));
  EXPECT_LT(lines[3].size(), kMaxLogMessageBytes + 200);
  // The message is 9 bytes of "request [", 8388608 of 'r' and one "]", 8388618 in all; 16384 are
  // kept, so 8372234 are reported.
  EXPECT_THAT(lines[3], ::testing::EndsWith(
                            fmt::format("[... {} more bytes not logged]",
                                        (8u << 20) + 10 - kMaxLogMessageBytes)));
  EXPECT_THAT(lines[4], ::testing::EndsWith(std::string(kMaxLogMessageBytes - 1, 'a') +
                                            " [... 3 more bytes not logged]"));
}

TEST(Logger, InitOverridesTheInheritedFilter) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  ::setenv("VIMO_LOG", "error", 1);
  // Both variables must be set before this call, which picks the log path and the filter once.
  init_logging();
  EXPECT_STREQ(std::getenv("VIMO_LOG"), "vimo_lib=trace");
  EXPECT_TRUE(enabled(Level::kTrace, "vimo_lib::anything"));
  // The inherited "error" would have set the default level and passed this record; the filter in
  // force has only the vimo_lib directive and a default of kOff.
  EXPECT_FALSE(enabled(Level::kError, "quarn"));
  LOG_TRACE("traced");
  install_logger(Filter(), false, -1);
  EXPECT_THAT(read_file(dir / "Vimo AI" / "logs" / "Vimo-AI.log"), HasSubstr("] [TRC] ["));
}

}  // namespace
}  // namespace vimo::log
