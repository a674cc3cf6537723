// The `vimo:` links: the desktop entry that makes this program the handler of
// x-scheme-handler/vimo, and the reading of links from a command line.
//
// The entry `rs.vimo.app.desktop` lives in $XDG_DATA_HOME/applications and starts this
// very program with the link as its one argument; a start while the program runs hands
// the link to the running instance (single instance on the session bus). Start-up
// rewrites the entry only when it differs and makes it the scheme's default handler only
// when no other handler is the default, so a handler the user chose is kept.
//
// Main thread (GIO's application database); the pure functions on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vimo::shell {

inline constexpr std::string_view kLinkScheme = "vimo";
inline constexpr std::string_view kSchemeDesktopFile = "rs.vimo.app.desktop";

// The desktop entry that opens `vimo:` links with `program`.
std::string scheme_handler_entry(const std::filesystem::path& program);

// The arguments that are `vimo:` links (scheme compared without regard to case), in
// order. Arguments that are no link, and links over 64 KiB, are left out.
std::vector<std::string> links_in_arguments(const std::vector<std::string>& arguments);

// Writes the entry for this program and claims the scheme when nobody else has it.
// Failures are logged; the program runs on without deep links from the desktop.
void ensure_scheme_handler();

}  // namespace vimo::shell
