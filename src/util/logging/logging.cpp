#include "src/util/logging/logging.h"

#include <fcntl.h>
#include <fmt/format.h>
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
#include "src/os/folders/folders.h"

namespace vimo::log {
namespace {

constexpr std::string_view kProductName = "Vimo-AI";

struct Logger {
  Filter filter;
  bool to_stdout = false;
  int file_fd = -1;
  std::mutex write_mutex;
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

std::expected<int, std::string> open_log_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    return std::unexpected(
        fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxLogFileSize) {
    std::filesystem::remove(path, ec);
    if (ec)
      return std::unexpected(fmt::format("cannot replace {}: {}", path.string(), ec.message()));
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  return fd;
}

void install_logger(Filter filter, bool to_stdout, int file_fd) {
  auto* logger = new Logger;
  logger->filter = std::move(filter);
  logger->to_stdout = to_stdout;
  logger->file_fd = file_fd;
  std::lock_guard lock(g_retired_mutex);
  if (Logger* old = g_logger.exchange(logger, std::memory_order_acq_rel)) g_retired->push_back(old);
}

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

  std::expected<int, std::string> fd = open_log_file(log_file_path(log_dir()));
  install_logger(std::move(*filter), true, fd.value_or(-1));
  if (!fd) {
    std::string line =
        fmt::format("log file unavailable, logging to standard output only: {}\n", fd.error());
    write_all(STDOUT_FILENO, line);
  }
}

bool enabled(Level level, std::string_view target) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::optional<uint32_t> line,
           std::string_view message) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  std::string text = format_log_line({level, target, line, message}, local_now()) + "\n";
  std::lock_guard lock(logger->write_mutex);
  if (logger->to_stdout) {
    std::fflush(stdout);
    write_all(STDOUT_FILENO, text);
  }
  if (logger->file_fd >= 0) write_all(logger->file_fd, text);
}

}  // namespace vimo::log
