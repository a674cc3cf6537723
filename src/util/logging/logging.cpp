/*
 * Keeps the process's current logger behind an atomic pointer and carries records to its outputs.
 * enabled() asks that logger's filter; write() caps the message and builds the line first, then
 * writes it out under write_mutex and rotates the file if it is now past its cap. install()
 * publishes a fully built logger, closes the old one's file if that logger owned it, and retains
 * the old object for threads still using it. Until the first install, records are dropped.
 */
#include "src/util/logging/logging.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/common/panic.h"
#include "lib/common/utf8.h"
#include "src/os/files/private_directories.h"
#include "src/os/folders/folders.h"

namespace vimo::log {
namespace {

constexpr std::string_view kProductName = "Vimo-AI";

struct Logger {
  Filter filter;
  bool to_stdout = false;
  std::mutex write_mutex;
  // The file output; all guarded by write_mutex.
  int file_fd = -1;
  bool owns_file = false;
  std::filesystem::path file_path;  // empty: the file is never rotated
  std::uintmax_t file_size = 0;
  std::uintmax_t max_file_size = 0;
};

// Loggers are never freed: records may be written from any thread at any time, so an
// installed logger lives until the process ends. Replaced ones stay reachable here.
std::atomic<Logger*> g_logger{nullptr};
std::mutex g_retired_mutex;
std::vector<Logger*>* g_retired = new std::vector<Logger*>;

std::tm local_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk must not take the program down
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Writes straight to the descriptor, not through write(): rotate_if_full calls this with
// write_mutex held, and one thread must not lock that mutex twice.
void report_no_log_file(std::string_view reason) {
  write_all(STDOUT_FILENO,
            fmt::format("log file unavailable, logging to standard output only: {}\n", reason));
}

// Moves the log at `path` to "<path>.1", replacing an older one there.
std::expected<void, std::string> rotate(const std::filesystem::path& path) {
  if (::rename(path.c_str(), rotated_log_path(path).c_str()) != 0) {
    return std::unexpected(
        fmt::format("cannot rotate {}: {}", path.string(), std::strerror(errno)));
  }
  return {};
}

// REQUIRES: logger.write_mutex is held. Continues in a new file once the current one has
// passed the cap. Whatever fails, the file output never grows past the cap by more than a
// record: an unmovable file is emptied, and without a new file the output ends.
void rotate_if_full(Logger& logger) {
  // With a cap of 1000, a file at 1000 bytes stays; one that a 70-byte record took from 960 to
  // 1030 is moved now.
  if (logger.file_path.empty() || logger.file_size <= logger.max_file_size) return;
  std::expected<void, std::string> rotated = rotate(logger.file_path);
  // After the move file_fd still refers to the renamed file; it is closed only once its successor
  // is open or the file output is given up.
  std::expected<int, std::string> fd =
      rotated ? open_log_file(logger.file_path) : std::unexpected(rotated.error());
  if (fd) {
    ::close(logger.file_fd);
    logger.file_fd = *fd;
    logger.file_size = 0;
    return;
  }
  // Emptied only if the move failed. After a good move file_fd is the moved log, and truncating it
  // would lose the records just set aside.
  if (!rotated && ::ftruncate(logger.file_fd, 0) == 0) {
    logger.file_size = 0;
    return;
  }
  ::close(logger.file_fd);
  // write() skips a negative descriptor, so this logger stays without a file from here on.
  logger.file_fd = -1;
  if (logger.to_stdout) report_no_log_file(fd.error());
}

Logger* new_logger(Filter filter, bool to_stdout) {
  auto* logger = new Logger;
  logger->filter = std::move(filter);
  logger->to_stdout = to_stdout;
  return logger;
}

void install(Logger* logger) {
  std::lock_guard lock(g_retired_mutex);
  // The release side publishes the fields set before install() to the acquire loads in enabled()
  // and write(), so a logger must be complete when it gets here.
  Logger* old = g_logger.exchange(logger, std::memory_order_acq_rel);
  if (old == nullptr) return;
  // A thread may still be writing through the old logger; it finds the file gone.
  std::lock_guard write_lock(old->write_mutex);
  // A descriptor passed as a bare int stays open, as it is the caller's.
  if (old->owns_file && old->file_fd >= 0) ::close(old->file_fd);
  old->file_fd = -1;
  g_retired->push_back(old);
}

}  // namespace

std::string format_log_line(const Record& record, const std::tm& local_time) {
  char time_text[32];
  std::strftime(time_text, sizeof time_text, "%m-%d %H:%M:%S", &local_time);
  std::string location(record.target);
  if (record.line) location += fmt::format(":{}", *record.line);
  return fmt::format("[{}] [{}] [{}] {}", time_text, level_tag(record.level), location,
                     record.message);
}

std::optional<std::filesystem::path> find_log_dir() {
  std::optional<std::filesystem::path> data = os::data_home();
  if (!data) return std::nullopt;
  return *data / "Vimo AI" / "logs";
}

std::filesystem::path log_dir() {
  std::optional<std::filesystem::path> dir = find_log_dir();
  if (!dir) panic("app local dir is None, we should not encounter this");
  return *dir;
}

std::filesystem::path log_file_path(const std::filesystem::path& dir) {
  return dir / (std::string(kProductName) + ".log");
}

std::filesystem::path rotated_log_path(const std::filesystem::path& path) {
  std::filesystem::path rotated = path;
  rotated += ".1";
  return rotated;
}

std::expected<int, std::string> open_log_file(const std::filesystem::path& path) {
  if (std::error_code ec = os::create_private_directories(path.parent_path())) {
    return std::unexpected(
        fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  }
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  // A missing file sets `ec` and skips the move. A file of 40000 bytes is kept and appended to;
  // one of 40001 is moved.
  if (!ec && size > kMaxLogFileSize) {
    std::expected<void, std::string> rotated = rotate(path);
    if (!rotated) return std::unexpected(rotated.error());
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  // A file from an older version may be readable by others.
  if (::fchmod(fd, 0600) != 0) {
    // Saved first, since close() may change errno.
    int error = errno;
    ::close(fd);
    return std::unexpected(
        fmt::format("cannot make {} private: {}", path.string(), std::strerror(error)));
  }
  return fd;
}

void install_logger(Filter filter, bool to_stdout, int file_fd) {
  Logger* logger = new_logger(std::move(filter), to_stdout);
  logger->file_fd = file_fd;
  install(logger);
}

void install_logger(Filter filter, bool to_stdout, LogFile file) {
  Logger* logger = new_logger(std::move(filter), to_stdout);
  struct stat st;
  logger->file_fd = file.fd;
  logger->owns_file = true;
  logger->file_path = std::move(file.path);
  // Appending goes on after what the file already holds, so counting starts at its present size:
  // 900 bytes under a cap of 1000 leave room for 100 more. If fstat fails, the count starts at 0.
  logger->file_size = ::fstat(file.fd, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  logger->max_file_size = file.max_size;
  install(logger);
}

// Needs to run before other threads start, since setenv may race with a getenv elsewhere.
void init_logging() {
  ::setenv(std::string(kLogEnvVar).c_str(), std::string(kDefaultLogFilter).c_str(), 1);
  const char* raw = std::getenv(std::string(kLogEnvVar).c_str());
  std::string value = raw ? raw : "";
  if (!is_valid_utf8(value)) {
    panic(fmt::format("The value '{}' set in environment variable '{}' is not UTF-8 encoded", value,
                      kLogEnvVar));
  }
  std::expected<Filter, std::string> filter = parse_log_filter(value);
  if (!filter) panic(filter.error());

  std::filesystem::path path = log_file_path(log_dir());
  std::expected<int, std::string> fd = open_log_file(path);
  if (fd) {
    install_logger(std::move(*filter), true, LogFile{*fd, std::move(path)});
  } else {
    install_logger(std::move(*filter), true, -1);
    report_no_log_file(fd.error());
  }
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative; compared as unsigned it is not
    // below 0x20 and passes through unescaped.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\x{:02x}", byte);
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string capped_message(std::string_view message) {
  if (message.size() <= kMaxLogMessageBytes) return std::string(message);
  // message[keep] is the first byte left out, and exists because the size is larger. With 16383
  // one-byte characters before a three-byte one, message[16384] is a continuation byte, so keep
  // drops to 16383 and 3 bytes are reported.
  size_t keep = kMaxLogMessageBytes;
  // Back up to the start of a character: continuation bytes are 10xxxxxx.
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  return fmt::format("{} [... {} more bytes not logged]", message.substr(0, keep),
                     message.size() - keep);
}

bool enabled(Level level, std::string_view target) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::optional<uint32_t> line,
           std::string_view message) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  std::string capped = capped_message(message);
  std::string text = format_log_line({level, target, line, capped}, local_now()) + "\n";
  std::lock_guard lock(logger->write_mutex);
  if (logger->to_stdout) {
    // write_all bypasses the stdio buffer, so text printed earlier through stdout is flushed first
    // to keep its place before this record.
    std::fflush(stdout);
    write_all(STDOUT_FILENO, text);
  }
  if (logger->file_fd >= 0) {
    write_all(logger->file_fd, text);
    logger->file_size += text.size();
    // Comes after the write, so the record that passes the cap is whole in the file that is moved
    // aside.
    rotate_if_full(*logger);
  }
}

}  // namespace vimo::log
