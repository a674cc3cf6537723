/*
 * Starts real programs, mostly short `sh` scripts, and checks the outcome that run_program
 * reports: status text, captured bytes, truncation flags and why the run ended. Since the call
 * blocks, the timing tests read the steady clock around it and leave slack between the expected
 * end and the bound. The tests share no state, but they need the usual shell tools in PATH.
 */
#include "src/os/opener/run_program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/result_matchers.h"
#include "tests/support/temp_dir.h"

namespace vimo::os {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vimo::testing::IsErrorThat;

TEST(RunProgram, CapturesOutputsAndExitStatus) {
  struct Case {
    std::vector<std::string> argv;
    std::string status;
    std::string out;
    std::string err;
  };
  for (const Case& c : {
           Case{{"sh", "-c", "echo hi; echo boom >&2; exit 1"}, "exit code: 1", "hi\n", "boom\n"},
           Case{{"true"}, "exit code: 0", "", ""},
           // Standard input is closed: a reader sees its end at once.
           Case{{"cat"}, "exit code: 0", "", ""},
           Case{{"sh", "-c", "kill -TERM $$"}, "signal: 15 (SIGTERM)", "", ""},
           // Arguments reach the program as they are; no shell reads them.
           Case{{"printf", "%s", "a; echo $(id) `x` > y"}, "exit code: 0",
                "a; echo $(id) `x` > y", ""},
       }) {
    auto outcome = run_program({c.argv});
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->status_text(), c.status) << c.argv.back();
    EXPECT_EQ(outcome->out, c.out);
    EXPECT_EQ(outcome->err, c.err);
    EXPECT_FALSE(outcome->timed_out);
  }
}

TEST(RunProgram, AProgramThatCannotStartIsAnError) {
  EXPECT_THAT(run_program({{"vimo-no-such-program"}}),
              IsErrorThat(HasSubstr("failed to start [vimo-no-such-program]: No such file")));
  // A directory exists but cannot be executed, so the start fails on permission instead of a
  // missing file.
  vimo::testing::TempDir dir;
  EXPECT_THAT(run_program({{dir.path().string()}}),
              IsErrorThat(HasSubstr("Permission denied")));
}

TEST(RunProgram, KeepsOnlyTheBoundOfEachOutput) {
  // 300000 bytes are more than a default Linux pipe holds, so the program can exit with 0 only if
  // the output beyond the bound is still read. The 10 bytes on standard error show that each
  // output has its own bound.
  ProgramRun run{{"sh", "-c", "head -c 300000 /dev/zero; head -c 10 /dev/zero >&2"}};
  run.output_limit = 1000;
  auto outcome = run_program(run);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->succeeded());
  EXPECT_EQ(outcome->out.size(), 1000u);
  EXPECT_TRUE(outcome->out_truncated);
  EXPECT_EQ(outcome->err.size(), 10u);
  EXPECT_FALSE(outcome->err_truncated);
}

TEST(RunProgram, KillsAProgramAndItsChildrenAtTheTimeLimit) {
  vimo::testing::TempDir dir;
  auto marker = dir / "late";
  // `wait` keeps the shell alive until the 300 ms limit. The child would create the marker after 1
  // s; the later 1200 ms sleep puts the check at 1.5 s or more, when a surviving child would have
  // done so.
  ProgramRun run{{"sh", "-c", "(sleep 1; touch '" + marker.string() + "') & echo started; wait"}};
  run.time_limit = 300ms;
  auto begun = std::chrono::steady_clock::now();
  auto outcome = run_program(run);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 900ms);
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_EQ(outcome->status_text(), "signal: 9 (SIGKILL)");
  EXPECT_EQ(outcome->out, "started\n");
  std::this_thread::sleep_for(1200ms);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the background child outlived the kill";
}

TEST(RunProgram, EndsWhenTheProgramExitsEvenIfAChildKeepsTheOutputOpen) {
  auto begun = std::chrono::steady_clock::now();
  // `sleep 2` inherits standard output, so waiting for that pipe's end would take 2 s and miss the
  // 1.5 s bound.
  auto outcome = run_program({{"sh", "-c", "sleep 2 & echo done"}});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 1500ms);
  EXPECT_EQ(outcome->out, "done\n");
  EXPECT_TRUE(outcome->succeeded());
}

TEST(RunProgram, AStopRequestKillsTheProgram) {
  std::stop_source stop;
  // Declared after `stop`, so it is joined before the source it refers to is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto outcome = run_program({{"sleep", "10"}}, stop.get_token());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_FALSE(outcome->succeeded());
}

}  // namespace
}  // namespace vimo::os
