// The desktop program's own page origin and the scripts it puts into its pages.
//
// The interface is served from the custom scheme `vimo-app` with the one host `app`
// (pages at "vimo-app://app/ui", "vimo-app://app/ui/settings", ...). The origin must never
// change: the interface keeps its stores in the web view's local storage of that origin.
// Only pages of this origin get the command bridge. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vimo::shell {

inline constexpr std::string_view kAppScheme = "vimo-app";
inline constexpr std::string_view kAppOrigin = "vimo-app://app";
// The user-script allow-list pattern that matches every page of the origin.
inline constexpr std::string_view kAppOriginPattern = "vimo-app://app/*";

// Local files the core handed to the pages (icons) are served from this scheme:
// "vimo-asset://file" followed by the absolute path, percent-encoded except for '/'.
inline constexpr std::string_view kFileScheme = "vimo-asset";
inline constexpr std::string_view kFileOrigin = "vimo-asset://file";

// The absolute path a file address names ("vimo-asset://file/tmp/a%20b.png" gives
// "/tmp/a b.png"); nothing for another scheme or host, an empty path, or an escaped '/'
// or NUL. A query or fragment is ignored.
std::optional<std::string> file_path_of(std::string_view uri);

// The address of a route of the interface ("/ui" gives "vimo-app://app/ui").
std::string app_url(std::string_view route);

// Whether `uri` is an address of the application's own origin: exactly the origin,
// followed by nothing or by a path, query or fragment. Another host, a port or user
// information ("vimo-app://app@other/") is not.
bool is_app_origin(std::string_view uri);

// The script run at document start in the application's own top-level page: it
// announces the native bridge with the process's token and holds events raised before
// the page installs its event handler, handing them over once it does.
std::string bridge_bootstrap_script(std::string_view token);

// The script that delivers one event message ({"event", "payload"} as JSON) to a page.
std::string event_script(std::string_view message);

}  // namespace vimo::shell
