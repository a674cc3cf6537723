// Launch at login: the `Autostart` port through which the operating system's entry is
// read and switched, the program's own record of the user's choice (`autostart.txt` in
// the application configuration folder), and the two operations that use both:
// `change_autostart` (the user's switch) and `ensure_autostart_state_consistent` (the
// repair run once at set-up).
//
// The record exists because the operating-system entry can be removed behind the
// program's back; at set-up the entry is made to follow the record again. Neither
// operation takes a lock of its own: they run on the asynchronous runtime and touch the
// port and the file system directly. Any thread may call them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "src/os/files/atomic_file.h"

namespace vimo::autostart {

// A failure with its display text, which the interface shows as it stands.
struct Error {
  std::string message;
  std::string to_string() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

// The operating system's launch-at-login entry of the program for the current user.
// Implementations are safe to call from any thread.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Whether the entry exists and is enabled. An error when it cannot be read.
  virtual Result<bool> is_enabled() = 0;
  virtual Result<void> enable() = 0;
  // It is not an error if the entry does not exist.
  virtual Result<void> disable() = 0;
};

// The text of a failed file replacement: "failed to create|write|replace [path]: reason".
Error write_error(const os::AtomicWriteError& error);

// The name of the record file inside the application configuration folder.
inline constexpr std::string_view kRecordFileName = "autostart.txt";

// The application configuration folder, $XDG_CONFIG_HOME/rs.vimo.app (src/os/folders).
// Error "not found app config directory" when there is no configuration folder.
Result<std::filesystem::path> app_config_dir();

// Reads the record in `config_dir`: false only when the file holds exactly "false";
// true when the folder or the file is missing, the content cannot be read or is anything
// else. A file that exists but cannot be opened is an error.
Result<bool> read_autostart_record(const std::filesystem::path& config_dir);

// Writes "true" or "false" (no line break) as the record in `config_dir`, which must
// exist. The file is replaced atomically: a temporary file in the same folder is
// flushed and renamed over it, so a failure leaves the old record whole.
Result<void> write_autostart_record(const std::filesystem::path& config_dir, bool open);

// The user's switch: switches the entry when it is not in the asked state ("enable
// autostar failed" / "disable autostar failed"), then brings the record in line: makes the
// configuration folder when missing ("not found app config directory", "creating app
// config directory failed") and writes the record. Fails with "no change" only when both
// the entry and the record are already in the asked state (nothing is written), so a retry
// after a failed record write repairs the record. When a step after the switch fails, the
// next start repairs the entry back to the record.
Result<void> change_autostart(Autostart& autostart, bool open);

// Makes the entry follow the record; logs under `vimo_lib::autostart` when they differ.
// A missing record reads as true, so a first start switches launch at login on.
Result<void> ensure_autostart_state_consistent(Autostart& autostart);

}  // namespace vimo::autostart
