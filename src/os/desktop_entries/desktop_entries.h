// Installed applications as the desktop knows them: the XDG desktop entries (`.desktop`
// files) under the `applications` folder of every XDG data folder, read by the rules
// desktops follow when they build their application menus.
//
// Discovery reads files only (no caching between calls) and never fails: folders and
// files that cannot be read, and entries that are broken, are skipped. Any thread; the
// environment (XDG variables, PATH, XDG_CURRENT_DESKTOP) is read on every call.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vimo::os {

// One application the desktop shows.
struct DesktopEntry {
  std::filesystem::path path;  // the desktop file: the application's identity
  std::string id;              // desktop-file id: "org.example.App.desktop"
  std::string name;            // Name, UTF-8 (a legacy Latin-1 value is converted)
  // Name[<locale>] values by their locale tag ("zh_CN", "de"), UTF-8 only.
  std::map<std::string, std::string> localized_names;
  std::optional<std::string> icon;  // Icon: a theme icon name or an absolute path
  std::string exec;                 // Exec, unescaped (empty for D-Bus activatable entries)
  std::optional<std::filesystem::path> working_dir;  // Path
  friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// What decides whether an entry is shown here.
struct DesktopContext {
  // XDG_CURRENT_DESKTOP's names ("GNOME", "KDE"), compared case-sensitively.
  std::vector<std::string> current_desktops;
  // Folders searched for a TryExec program given without a path ($PATH).
  std::vector<std::filesystem::path> program_folders;

  static DesktopContext from_environment();
};

// The folders whose desktop entries make the application list, most important first:
// $XDG_DATA_HOME/applications, then <dir>/applications for every $XDG_DATA_DIRS entry, then
// the flatpak and snap export folders when they exist and are not among those already.
std::vector<std::filesystem::path> default_application_folders();

// Reads one desktop file's text. Nothing when the file is no application the desktop
// would show: no [Desktop Entry] group, Type other than Application, no Name, NoDisplay or
// Hidden, OnlyShowIn/NotShowIn against `context`, a TryExec program that is not there, or
// neither Exec nor D-Bus activation. `path` and `id` are copied into the entry.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text,
                                                const std::filesystem::path& path,
                                                std::string id, const DesktopContext& context);

// Every application of the `folders`, in folder order, then file-name order within a
// folder. Sub-folders are walked (their names join the desktop-file id with '-'), without
// following symbolic links to folders; linked files are read. The first file with a given
// id wins, also when it hides the application (Hidden, NoDisplay): that is how a user's
// own entry removes or overrides a system one. Paths that are not valid UTF-8 are skipped,
// since the path is the application's identity in texts.
std::vector<DesktopEntry> find_desktop_entries(const std::vector<std::filesystem::path>& folders,
                                               const DesktopContext& context);

// The locale tags of the user's language, most specific first, by the desktop-entry
// matching rules: for "sr_RS.UTF-8@latin": sr_RS@latin, sr_RS, sr@latin, sr. From
// LC_ALL, LC_MESSAGES, LANG (the first set); empty for "C" and "POSIX".
std::vector<std::string> system_locale_tags();

}  // namespace vimo::os
