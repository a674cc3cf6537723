// What the applications source knows of one installed application, and the texts the
// index and the application list take from it. An application is a desktop entry
// (src/os/desktop_entries); its identity is the desktop file's path. Pure functions over
// plain values, except that icon lookups read the icon theme (cached) and discovery reads
// the folders; any thread.
#pragma once

#include <string>
#include <vector>

#include "src/os/desktop_entries/desktop_entries.h"
#include "src/ports/file_grants.h"

namespace vimo::extension::applications {

using App = os::DesktopEntry;

// Every application under `search_paths`, in folder order (the first folder wins for an
// id, see find_desktop_entries).
std::vector<App> get_all_apps(const std::vector<std::string>& search_paths);

// The default search folders: the applications folders of the XDG data folders.
std::vector<std::string> default_app_search_paths();

// The Chinese name: Name[zh_CN], Name[zh-CN], Name[zh_Hans], Name[zh-Hans], Name[zh], else
// Name.
std::string app_name_zh_of(const App& app);
// The English name: Name[en_US], Name[en-US], Name[en], else Name.
std::string app_name_en_of(const App& app);
// The name in the system's language (LC_ALL, LC_MESSAGES, LANG), else Name.
std::string app_name_in_system_lang_of(const App& app);
// The application's identity: its desktop file's path as text.
std::string app_path_of(const App& app);
// An icon file (PNG or SVG) for the application from the icon theme, a generic
// application icon when its own cannot be found, else the empty text.
std::string app_icon_path_of(const App& app);

// The icon file handed to the pages for an application's stored icon: an absolute path as
// it stands, an icon-theme name (kept by an index of an older layout) looked up in the
// icon theme. The file is granted to `grants` (when there are any), so the pages may load
// it; the empty text when there is no icon.
std::string hand_out_icon(std::string_view icon, FileGrants* grants);

// Whether `name` is this program's own (the launcher neither lists nor indexes itself).
bool is_own_program_name(std::string_view name);

}  // namespace vimo::extension::applications
