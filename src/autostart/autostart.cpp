/*
 * Keeps two facts in step: the system's launch-at-login entry, reached through the `Autostart`
 * port, and the text record in the configuration folder. `change_autostart` moves the entry first
 * and the record second, so a failure in between leaves them apart.
 * `ensure_autostart_state_consistent` takes the record as the truth and switches the entry to
 * match, without writing the record. Each step returns its error at once, and nothing already done
 * is rolled back.
 */
#include "src/autostart/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "src/os/folders/folders.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::autostart");

namespace vimo::autostart {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAppIdentifier = "rs.vimo.app";

// The error number comes in as a value, so the calls that build the text cannot change it through
// `errno`.
Error errno_error(std::string_view what, const fs::path& path, int error) {
  return Error{fmt::format("{} [{}]: {}", what, path.string(), std::strerror(error))};
}

}  // namespace

Result<fs::path> app_config_dir() {
  std::optional<fs::path> config = os::config_home();
  if (!config) return std::unexpected(Error{"not found app config directory"});
  return *config / kAppIdentifier;
}

Result<bool> read_autostart_record(const fs::path& config_dir) {
  fs::path path = config_dir / kRecordFileName;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means that a part of the path is a file, which also means there is no record. Other
    // failures, such as missing permission or a symlink loop, are errors.
    if (errno == ENOENT || errno == ENOTDIR) return true;
    return std::unexpected(errno_error("failed to open", path, errno));
  }
  // Only the exact text "false" counts, so more than six bytes never can.
  char buffer[8];
  size_t size = 0;
  bool readable = true;
  // A read may return fewer bytes than asked for, so it repeats until the end of the file or a
  // full buffer. "falsehood" stops at the eight bytes "falsehoo", which is already enough to
  // differ from "false".
  while (size < sizeof buffer) {
    ssize_t n = ::read(fd, buffer + size, sizeof buffer - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      readable = false;
      break;
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  // An opened file whose content cannot be read, for example a folder in its place, counts as
  // true.
  if (!readable) return true;
  return std::string_view(buffer, size) != "false";
}

Error write_error(const os::AtomicWriteError& e) {
  using Step = os::AtomicWriteError::Step;
  std::string_view what = e.step == Step::kCreateTemporary  ? "failed to create"
                          : e.step == Step::kWriteTemporary ? "failed to write"
                                                            : "failed to replace";
  return errno_error(what, e.path, e.code.value());
}

Result<void> write_autostart_record(const fs::path& config_dir, bool open) {
  auto written = os::replace_file_atomically(config_dir / kRecordFileName, open ? "true" : "false");
  if (!written) return std::unexpected(write_error(written.error()));
  return {};
}

Result<void> change_autostart(Autostart& autostart, bool open) {
  // When the entry cannot be read, the call ends before anything has been changed.
  Result<bool> state = autostart.is_enabled();
  if (!state) return std::unexpected(std::move(state.error()));
  bool entry_matches = *state == open;
  if (!entry_matches) {
    if (open) {
      if (!autostart.enable()) return std::unexpected(Error{"enable autostar failed"});
    } else {
      if (!autostart.disable()) return std::unexpected(Error{"disable autostar failed"});
    }
  }

  Result<fs::path> dir = app_config_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  // After a real switch the record is written without being read. Only when the entry already
  // matched can there be nothing to do. With the entry off, a record of "true" and `open` false,
  // the record is rewritten and the call succeeds.
  if (entry_matches) {
    // An earlier switch may have changed the entry but failed to write the record; the
    // next start would then undo the user's choice. An unreadable record is rewritten.
    Result<bool> record = read_autostart_record(*dir);
    if (record && *record == open) return std::unexpected(Error{"no change"});
  }
  std::error_code ec;
  // An existing folder sets no error, so only `ec` is checked and not the return value.
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(Error{"creating app config directory failed"});
  return write_autostart_record(*dir, open);
}

Result<void> ensure_autostart_state_consistent(Autostart& autostart) {
  Result<bool> os_state = autostart.is_enabled();
  if (!os_state) return std::unexpected(std::move(os_state.error()));
  Result<fs::path> dir = app_config_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  Result<bool> record = read_autostart_record(*dir);
  if (!record) return std::unexpected(std::move(record.error()));
  if (*os_state == *record) return {};

  LOG_WARN(
      "autostart inconsistent states, OS state [{}], Vimo state [{}], config file could be "
      "deleted or corrupted",
      *os_state, *record);
  LOG_INFO("trying to correct the inconsistent states");
  // The record picks the direction. With no file and the entry off, the record reads as true and
  // the entry is enabled; with "false" and the entry on, it is disabled.
  Result<void> fixed = *record ? autostart.enable() : autostart.disable();
  if (!fixed) {
    LOG_ERROR("failed to fix inconsistent autostart state due to error [{}]",
              fixed.error().to_string());
    return fixed;
  }
  LOG_INFO("inconsistent autostart states fixed");
  return {};
}

}  // namespace vimo::autostart
