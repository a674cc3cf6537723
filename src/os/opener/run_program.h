// Running a program to its end: started from an argument vector (never through a shell,
// so no argument can change what runs), its standard input closed, its standard output
// and standard error captured up to a bound, under a time limit. A program that runs out
// of time, or whose caller gives up, is killed together with everything it started in
// its process group.
//
// Blocks the calling thread until the program ends: run it on the blocking pool. Any
// thread; calls are independent.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vimo::os {

struct ProgramRun {
  // argv[0] is the program: a path, or a name looked up in PATH. REQUIRES: not empty.
  std::vector<std::string> argv;
  std::chrono::milliseconds time_limit{std::chrono::seconds(60)};
  // Bytes kept of each of the two outputs; the rest is read and dropped.
  size_t output_limit = 1 << 20;
};

struct ProgramOutcome {
  std::optional<int> exit_code;  // unset when a signal ended the program
  std::optional<int> signal;
  bool timed_out = false;        // killed at the time limit
  bool cancelled = false;        // killed because the caller's stop token was signalled
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;

  bool succeeded() const { return exit_code == 0; }
  // "exit code: 1", or "signal: 9 (SIGKILL)".
  std::string status_text() const;
};

// Runs the program; fails only when it cannot be started, with the reason as text.
std::expected<ProgramOutcome, std::string> run_program(const ProgramRun& run,
                                                       std::stop_token stop = {});

}  // namespace vimo::os
