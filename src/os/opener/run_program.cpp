#include "src/os/opener/run_program.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

extern char** environ;

namespace vimo::os {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the caller's stop token.
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// How often a program whose outputs are closed is looked at for its exit.
constexpr auto kExitPoll = std::chrono::milliseconds(2);

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Capture {
  Fd read_end;
  std::string* text;
  bool* truncated;
  size_t limit;

  // Reads what is there; false at the end of the stream.
  bool drain() {
    std::array<char, 16384> buffer;
    for (;;) {
      ssize_t n = ::read(read_end.fd, buffer.data(), buffer.size());
      if (n > 0) {
        size_t room = limit - std::min(limit, text->size());
        text->append(buffer.data(), std::min(room, static_cast<size_t>(n)));
        if (static_cast<size_t>(n) > room) *truncated = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      read_end.reset();
      return false;
    }
  }
};

}  // namespace

std::string ProgramOutcome::status_text() const {
  if (exit_code) return fmt::format("exit code: {}", *exit_code);
  const char* name = signal ? sigabbrev_np(*signal) : nullptr;
  if (name == nullptr) return fmt::format("signal: {}", signal.value_or(0));
  return fmt::format("signal: {} (SIG{})", *signal, name);
}

std::expected<ProgramOutcome, std::string> run_program(const ProgramRun& run,
                                                       std::stop_token stop) {
  if (run.argv.empty()) return std::unexpected(std::string("no program to run"));
  const std::string& program = run.argv.front();
  auto start_error = [&](int code) {
    return std::unexpected(fmt::format("failed to start [{}]: {}", program, strerrordesc_np(code)));
  };

  std::array<int, 2> out_pipe{-1, -1}, err_pipe{-1, -1};
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return start_error(errno);
  Fd out_write{out_pipe[1]};
  ProgramOutcome outcome;
  Capture out{Fd{out_pipe[0]}, &outcome.out, &outcome.out_truncated, run.output_limit};
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) return start_error(errno);
  Fd err_write{err_pipe[1]};
  Capture err{Fd{err_pipe[0]}, &outcome.err, &outcome.err_truncated, run.output_limit};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so a time-out ends what it started too; default signal
  // handling and an empty mask, whatever this thread has.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (const std::string& a : run.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  out_write.reset();
  err_write.reset();
  if (spawned != 0) return start_error(spawned);

  ::fcntl(out.read_end.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(err.read_end.fd, F_SETFL, O_NONBLOCK);
  const auto deadline = Clock::now() + run.time_limit;
  int status = 0;
  bool reaped = false;
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{out.read_end.fd, POLLIN, 0}, pollfd{err.read_end.fd, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // With both outputs closed only the exit is left to wait for: look again soon.
    bool outputs_open = out.read_end.fd >= 0 || err.read_end.fd >= 0;
    auto step = outputs_open ? kStopPoll : kExitPoll;
    int wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, step.count()));
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) break;
    if (out.read_end.fd >= 0) out.drain();
    if (err.read_end.fd >= 0) err.drain();
    // The program is done once it has exited: a child it left running may hold the
    // pipes open for as long as it likes.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      if (out.read_end.fd >= 0) out.drain();
      if (err.read_end.fd >= 0) err.drain();
      break;
    }
    if (stop.stop_requested()) {
      outcome.cancelled = true;
      break;
    }
    if (Clock::now() >= deadline) {
      outcome.timed_out = true;
      break;
    }
  }
  if (!reaped) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace vimo::os
