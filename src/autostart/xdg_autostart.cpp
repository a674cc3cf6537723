/*
 * Reads, writes and deletes one desktop file, whose presence and contents are the whole on/off
 * state. Each operation resolves the location through entry_path() first and passes its error on.
 * enable() writes the text of desktop_entry(), whose Exec line comes from desktop_exec_value();
 * is_enabled() scans the file with entry_disabled(). The stored program path matters to enable()
 * alone, so querying and disabling work even when it is unknown.
 */
#include "src/autostart/xdg_autostart.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "src/os/folders/folders.h"

namespace vimo::autostart {
namespace {

namespace fs = std::filesystem;

Error errno_error(std::string_view what, const fs::path& path, int error) {
  return Error{fmt::format("{} [{}]: {}", what, path.string(), std::strerror(error))};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A trailing carriage return goes too, so "Hidden=true" in a file with CRLF line ends still
  // compares equal.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Whether the entry's main group switches it off.
bool entry_disabled(std::string_view text) {
  bool in_main_group = false;
  size_t start = 0;
  // The last line needs no newline: its end becomes text.size(), which moves start one past the
  // size and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.starts_with('[')) {
      // Another group's header clears the flag, so a Hidden key under an action group has no
      // effect.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    // Key and value match exactly, case included: "Hidden = true" counts, "Hidden=True" does not.
    // One matching line decides, whatever follows it.
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

}  // namespace

std::string desktop_exec_value(const fs::path& program) {
  std::string quoted = "\"";
  for (char c : program.string()) {
    // With both passes, /a$b is first quoted as "/a\$b" and then stored as "/a\\$b"; a backslash
    // in the path ends up as four.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The string-value escapes are undone before the quoting, so they are applied last.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string desktop_entry(const fs::path& program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Vimo\n"
      "Comment=Vimo start at login\n"
      "Exec={}\n"
      "Terminal=false\n"
      "StartupNotify=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      desktop_exec_value(program));
}

XdgAutostart::XdgAutostart() {
  std::error_code ec;
  // The error_code overload leaves the path empty on failure instead of throwing; enable() checks
  // for that.
  program_ = fs::read_symlink("/proc/self/exe", ec);
}

Result<fs::path> XdgAutostart::entry_path() {
  std::optional<fs::path> config = os::config_home();
  if (!config) return std::unexpected(Error{"no configuration folder for the autostart entry"});
  return *config / "autostart" / kDesktopFileName;
}

Result<bool> XdgAutostart::is_enabled() {
  Result<fs::path> path = entry_path();
  if (!path) return std::unexpected(std::move(path.error()));
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // A missing file is a plain "off", while one that exists but can't be opened, or can't be
    // checked, is an error.
    bool exists = fs::exists(*path, ec);
    if (!ec && !exists) return false;
    return std::unexpected(Error{fmt::format("failed to read [{}]", path->string())});
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(Error{fmt::format("failed to read [{}]", path->string())});
  // An empty file holds no key that switches it off, so it counts as enabled.
  return !entry_disabled(text.str());
}

Result<void> XdgAutostart::enable() {
  if (program_.empty()) return std::unexpected(Error{"the program's own path is unknown"});
  Result<fs::path> path = entry_path();
  if (!path) return std::unexpected(std::move(path.error()));
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(path->parent_path(), ec);
  if (ec) {
    return std::unexpected(Error{
        fmt::format("failed to create [{}]: {}", path->parent_path().string(), ec.message())});
  }
  auto written = os::replace_file_atomically(*path, desktop_entry(program_));
  if (!written) return std::unexpected(write_error(written.error()));
  return {};
}

Result<void> XdgAutostart::disable() {
  Result<fs::path> path = entry_path();
  if (!path) return std::unexpected(std::move(path.error()));
  // An entry that is already gone counts as success, so disabling twice is harmless.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(errno_error("failed to remove", *path, errno));
  }
  return {};
}

}  // namespace vimo::autostart
