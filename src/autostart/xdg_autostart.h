// Launch at login on Linux desktops: an XDG autostart entry, the desktop file
// `rs.vimo.app.desktop` in $XDG_CONFIG_HOME/autostart (src/os/folders), that starts the
// program with no arguments.
//
// The entry counts as enabled when the file exists and neither hides itself
// (`Hidden=true`) nor is switched off by the desktop (`X-GNOME-Autostart-enabled=false`).
// Enabling replaces the file atomically; disabling removes it. The folder is looked up on
// every call, so tests can point XDG_CONFIG_HOME elsewhere. Any thread may call.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "src/autostart/autostart.h"

namespace vimo::autostart {

inline constexpr std::string_view kDesktopFileName = "rs.vimo.app.desktop";

// The Exec value that runs `program` with no arguments: the path as one quoted argument
// (backslash, double quote, backquote and dollar escaped inside the quotes; percent signs
// doubled), then escaped as a desktop-file string value (backslash, newline, tab and
// carriage return).
std::string desktop_exec_value(const std::filesystem::path& program);

// The whole desktop file for `program`.
std::string desktop_entry(const std::filesystem::path& program);

class XdgAutostart final : public Autostart {
 public:
  // Starts this very program (/proc/self/exe).
  XdgAutostart();
  explicit XdgAutostart(std::filesystem::path program) : program_(std::move(program)) {}

  Result<bool> is_enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;

  // $XDG_CONFIG_HOME/autostart/rs.vimo.app.desktop; error when there is no
  // configuration folder.
  static Result<std::filesystem::path> entry_path();

 private:
  std::filesystem::path program_;
};

}  // namespace vimo::autostart
