// The process-wide logger: every record that passes the filter becomes one line on
// standard output and one line appended to the log file.
//
// Set up once, early on the main thread, by `init_logging`; before that every record is
// dropped. After set-up the filter and outputs never change (the log file is only moved
// aside to "<name>.1" when it passes its cap), and any thread may log: each record is
// written whole, so lines of different threads never interleave.
// Code logs through the macros of log.h.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/util/logging/filter.h"

namespace vimo::log {

inline constexpr std::string_view kLogEnvVar = "VIMO_LOG";
inline constexpr std::string_view kDefaultLogFilter = "vimo_lib=trace";
inline constexpr std::uintmax_t kMaxLogFileSize = 40000;

struct Record {
  Level level;
  std::string_view target;
  std::optional<uint32_t> line;
  std::string_view message;
};

// "[%m-%d %H:%M:%S] [LVL] [target:line] message", the time being `local_time`.
std::string format_log_line(const Record& record, const std::tm& local_time);

// The log folder, "Vimo AI/logs" under the user's data folder; not created here.
// Empty when the user has no data folder.
std::optional<std::filesystem::path> find_log_dir();

// As find_log_dir, but a missing data folder stops the program.
std::filesystem::path log_dir();

// The log file's name inside the log folder: the product name followed by ".log".
std::filesystem::path log_file_path(const std::filesystem::path& dir);

// Where a full log file is moved: "<path>.1".
std::filesystem::path rotated_log_path(const std::filesystem::path& path);

// Opens `path` for appending, creating it (mode 0600) and its missing folders (mode 0700);
// an existing file is made private too. A file larger than kMaxLogFileSize is first moved
// to rotated_log_path (replacing an older one), so the record of a crashed run survives the
// next start. Returns the descriptor.
std::expected<int, std::string> open_log_file(const std::filesystem::path& path);

// Sets VIMO_LOG to the default filter, reads it back and installs the logger with that
// filter, standard output and the log file. Stops the program on an unreadable filter.
// A log file that cannot be opened leaves standard output as the one output and is
// reported there.
void init_logging();

// Installs a logger with the given filter and outputs (-1: no file); the caller keeps
// `file_fd` and may close it once another logger is installed. For tests; replaces any
// earlier logger.
void install_logger(Filter filter, bool to_stdout, int file_fd);

// The log file as an output that the logger owns: once a record takes it past `max_size`
// bytes it is moved to rotated_log_path(path) and logging goes on in a new file at `path`,
// so a long run cannot fill the disk. A file that cannot be moved is emptied instead; when
// no new file can be opened after the move, the logger goes on without a file.
struct LogFile {
  int fd = -1;  // open for appending, e.g. by open_log_file
  std::filesystem::path path;
  std::uintmax_t max_size = kMaxLogFileSize;
};

// As above, with a log file that is rotated when full (init_logging's output). The
// descriptor is closed when the file is rotated or the logger is replaced.
void install_logger(Filter filter, bool to_stdout, LogFile file);

bool enabled(Level level, std::string_view target);

// `text` with line breaks, tabs and other control characters written as escapes ("\n",
// "\r", "\t", "\x1b", ...) and backslashes doubled, so text from outside (the page's
// own log lines) stays on one line and cannot pass for a line of its own.
std::string escape_controls(std::string_view text);

// The longest message one record carries; write() cuts a longer one (at a character
// boundary) and says how many bytes were left out, so no caller can flood a line.
inline constexpr size_t kMaxLogMessageBytes = 16 * 1024;

// `message` cut to kMaxLogMessageBytes as write() records it.
std::string capped_message(std::string_view message);

void write(Level level, std::string_view target, std::optional<uint32_t> line,
           std::string_view message);

}  // namespace vimo::log
