// The process-wide logger: every record that passes the filter becomes one line on
// standard output and one line appended to the log file.
//
// Set up once, early on the main thread, by `init_logging`; before that every record is
// dropped. After set-up the filter and outputs never change, and any thread may log:
// each record is written whole, so lines of different threads never interleave.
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

// Opens `path` for appending, creating it (and its folder) when missing. A file larger
// than kMaxLogFileSize is replaced by an empty one first. Returns the descriptor.
std::expected<int, std::string> open_log_file(const std::filesystem::path& path);

// Sets VIMO_LOG to the default filter, reads it back and installs the logger with that
// filter, standard output and the log file. Stops the program on an unreadable filter.
// A log file that cannot be opened leaves standard output as the one output and is
// reported there.
void init_logging();

// Installs a logger with the given filter and outputs (-1: no file). For tests and for
// init_logging; replaces any earlier logger.
void install_logger(Filter filter, bool to_stdout, int file_fd);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::optional<uint32_t> line,
           std::string_view message);

}  // namespace vimo::log
