/*
 * Turns a panic into a text report and delivers it through raw file descriptors. The hook builds
 * the report first, then finds or creates the log folder. With no usable folder, the report goes
 * to standard error and the hook returns early; otherwise it is appended to a file and also
 * written to standard output, even when the file fails.
 */
#include "src/lib/panic_hook.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "src/os/files/private_directories.h"
#include "src/util/logging/logging.h"

namespace vimo {
namespace {

// Resumes after partial writes and interrupted calls. Other errors, or a zero-byte write, drop the
// rest silently, so the loop cannot spin.
void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string local_time_text() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  // Gives 19 characters for a four-digit year, such as 2024-03-09-14-05-07, with no slash, so it
  // can also serve in the file name.
  std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M-%S", &tm);
  return text;
}

}  // namespace

std::string format_panic_report(const std::string& time_text, const PanicInfo& info,
                                const std::string& backtrace) {
  return fmt::format("Time: [{}]\nLocation: [{}:{}:{}]\nMessage: [{}]\nBacktrace: \n{}", time_text,
                     info.file, info.line, info.column,
                     info.message ? *info.message : "Unknown panic message", backtrace);
}

void panic_hook(const PanicInfo& info) {
  std::string time_text = local_time_text();
  std::string report = format_panic_report(
      time_text, info, boost::stacktrace::to_string(boost::stacktrace::stacktrace()));

  // Reports may hold paths and texts of the user's: private folder, private file.
  std::error_code ec;
  std::optional<std::filesystem::path> dir = log::find_log_dir();
  if (dir) ec = os::create_private_directories(*dir);
  if (!dir || ec) {
    std::string why = dir ? ec.message() : "the user has no data folder";
    // The report still goes to standard error, so the reason for the stop is not lost.
    write_fd(
        STDERR_FILENO,
        fmt::format("Panic hook error: failed to create log directory: {}\n{}\n\n", why, report));
    return;
  }

  std::filesystem::path file = *dir / (time_text + std::string(kPanicReportSuffix));
  // Names resolve to one second, so a second report within it is appended to the same file rather
  // than replacing the first.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    write_fd(STDERR_FILENO, fmt::format("Panic hook error: Failed to open panic log file: {}\n",
                                        std::strerror(errno)));
  } else {
    std::string text = report + "\n";
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n != static_cast<ssize_t>(text.size())) {
      write_fd(STDERR_FILENO, fmt::format("Panic hook error: Failed to write panic to file: {}\n",
                                          n < 0 ? std::strerror(errno) : "short write"));
    }
    ::close(fd);
  }
  // Empties stdio's buffer first, because the raw write bypasses it and would otherwise overtake
  // earlier output.
  std::fflush(stdout);
  write_fd(STDOUT_FILENO, report + "\n\n");
}

}  // namespace vimo
