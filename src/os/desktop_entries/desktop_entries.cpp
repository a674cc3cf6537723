/*
 * Turns folders of .desktop files into a list of applications, and derives the locale tags used to
 * pick a localized name. find_desktop_entries lists each folder's files through entry_files,
 * claims each id, reads the text and passes it to parse_desktop_entry, which filters it against
 * the DesktopContext and fills the entry. The order of the folders matters throughout, because the
 * first file to claim an id shuts out later ones. A file that is unreadable or rejected just adds
 * no entry.
 */
#include "src/os/desktop_entries/desktop_entries.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "lib/common/utf8.h"
#include "src/os/files/small_file.h"
#include "src/os/folders/folders.h"
#include "src/os/key_file/key_file.h"

namespace vimo::os {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGroup = "Desktop Entry";
// Desktop files are small; anything bigger is not read.
constexpr std::uintmax_t kMaxEntryBytes = 1 << 20;
// Files directly in the folder have depth 0, and a folder at depth 8 is not entered, so files are
// found at most eight sub-folders down.
constexpr int kMaxDepth = 8;

// Drops empty items, so "a::b:" gives "a" and "b". from_environment relies on this when it looks
// at the first character of each item.
std::vector<std::string> split_colons(std::string_view list) {
  std::vector<std::string> items;
  while (!list.empty()) {
    std::size_t colon = list.find(':');
    if (colon != 0) items.emplace_back(list.substr(0, colon));
    list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
  }
  return items;
}

// ISO 8859-1 bytes as UTF-8: every byte is the character of the same number.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  // The bytes must be unsigned: as a signed char, 0xe9 would be negative and pass for ASCII. Here
  // it becomes 0xc3 0xa9, the top two bits going into the first byte and the low six into the
  // second.
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  // access alone is not enough, since it also grants X_OK for folders that may be entered.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

bool program_exists(const std::string& program, const DesktopContext& context) {
  if (program.empty()) return false;
  if (program.front() == '/') return is_executable_file(program);
  // A relative path with a slash, such as "bin/tool", counts as not there; only bare names are
  // looked up in the program folders.
  if (program.find('/') != std::string::npos) return false;
  return std::any_of(context.program_folders.begin(), context.program_folders.end(),
                     [&](const fs::path& folder) { return is_executable_file(folder / program); });
}

bool shown_in(const KeyFile& file, const DesktopContext& context) {
  // Gives three answers: no such key, key without a match, key with a match. The first must stay
  // apart from the second, because a missing OnlyShowIn hides nothing while one that names only
  // other desktops hides the entry.
  auto listed = [&](const char* key) -> std::optional<bool> {
    const std::string* raw = file.get(kGroup, key);
    if (raw == nullptr) return std::nullopt;
    for (const auto& desktop : split_key_list(*raw)) {
      if (std::find(context.current_desktops.begin(), context.current_desktops.end(), desktop) !=
          context.current_desktops.end()) {
        return true;
      }
    }
    return false;
  };
  if (auto only = listed("OnlyShowIn"); only && !*only) return false;
  if (auto not_in = listed("NotShowIn"); not_in && *not_in) return false;
  return true;
}

std::optional<std::string> read_entry_file(const fs::path& path) {
  return read_small_regular_file(path, kMaxEntryBytes);
}

// The desktop files under `folder`, with their ids, sorted by id.
std::vector<std::pair<std::string, fs::path>> entry_files(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, ec);
  // An error ends the walk but keeps the files found so far; a folder that does not exist gives an
  // empty list.
  for (fs::recursive_directory_iterator end; !ec && walk != end; walk.increment(ec)) {
    // Must come before the `continue` lines below: folders usually fail the extension test, and
    // would then be entered at any depth.
    if (walk.depth() >= kMaxDepth) walk.disable_recursion_pending();
    const fs::path& path = walk->path();
    if (path.extension() != ".desktop") continue;
    // Kept apart from `ec`, so that a dangling link skips one file instead of ending the whole
    // walk.
    std::error_code type_ec;
    if (!walk->is_regular_file(type_ec)) continue;  // follows a linked file
    // The id comes from the path below `folder`: "vendor/tool.desktop" becomes
    // "vendor-tool.desktop".
    std::string id = path.lexically_relative(folder).generic_string();
    std::replace(id.begin(), id.end(), '/', '-');
    files.emplace_back(std::move(id), path);
  }
  // Directory order is unspecified, so sorting makes the result repeatable. When two paths give
  // the same id, the lesser path comes first and wins.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

DesktopContext DesktopContext::from_environment() {
  DesktopContext context;
  if (const char* desktops = std::getenv("XDG_CURRENT_DESKTOP")) {
    context.current_desktops = split_colons(desktops);
  }
  const char* path = std::getenv("PATH");
  // The fallback applies only when PATH is unset; an empty PATH gives no folders.
  for (auto& folder : split_colons(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin")) {
    // Relative items are left out, as their meaning would change with the working directory.
    if (folder.front() == '/') context.program_folders.emplace_back(std::move(folder));
  }
  return context;
}

std::vector<fs::path> default_application_folders() {
  std::vector<fs::path> folders;
  // A repeated folder keeps its first, more important place.
  auto add = [&](const fs::path& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  };
  std::optional<fs::path> home = data_home();
  if (home) add(*home / "applications");
  for (const auto& dir : data_dirs()) add(dir / "applications");
  // Sessions usually name these in XDG_DATA_DIRS already; not all do.
  std::vector<fs::path> exported;
  if (home) exported.push_back(*home / "flatpak/exports/share/applications");
  exported.emplace_back("/var/lib/flatpak/exports/share/applications");
  exported.emplace_back("/var/lib/snapd/desktop/applications");
  for (const auto& folder : exported) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) add(folder);
  }
  return folders;
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, const fs::path& path,
                                                std::string id, const DesktopContext& context) {
  KeyFile file = KeyFile::parse(text);
  if (!file.has_group(kGroup)) return std::nullopt;
  const std::string* type = file.get(kGroup, "Type");
  if (type == nullptr || *type != "Application") return std::nullopt;
  if (key_is_true(file.get(kGroup, "NoDisplay")) || key_is_true(file.get(kGroup, "Hidden"))) {
    return std::nullopt;
  }
  if (!shown_in(file, context)) return std::nullopt;
  if (const std::string* try_exec = file.get(kGroup, "TryExec")) {
    // An empty TryExec value hides the entry as well, since program_exists refuses an empty name.
    if (!program_exists(unescape_key_value(*try_exec), context)) return std::nullopt;
  }
  const std::string* exec = file.get(kGroup, "Exec");
  bool dbus = key_is_true(file.get(kGroup, "DBusActivatable"));
  if ((exec == nullptr || exec->empty()) && !dbus) return std::nullopt;

  const std::string* name = file.get(kGroup, "Name");
  if (name == nullptr) return std::nullopt;
  DesktopEntry entry;
  entry.name = unescape_key_value(*name);
  // The format is UTF-8; a file written in Latin-1 by an old tool still names its program.
  if (!is_valid_utf8(entry.name)) entry.name = latin1_to_utf8(entry.name);
  if (entry.name.empty()) return std::nullopt;
  entry.path = path;
  entry.id = std::move(id);
  if (exec != nullptr) entry.exec = unescape_key_value(*exec);
  if (const std::string* icon = file.get(kGroup, "Icon")) {
    std::string value = unescape_key_value(*icon);
    // A bad icon value costs only the icon, not the entry.
    if (!value.empty() && is_valid_utf8(value)) entry.icon = std::move(value);
  }
  if (const std::string* dir = file.get(kGroup, "Path")) {
    std::string value = unescape_key_value(*dir);
    if (!value.empty()) entry.working_dir = fs::path(value);
  }
  // Localized names: the whole group is scanned once for Name[...] keys.
  static constexpr std::string_view kPrefix = "Name[";
  for (std::string_view tag_line : file.keys(kGroup)) {
    if (!tag_line.starts_with(kPrefix) || !tag_line.ends_with(']')) continue;
    // The prefix and the ']' cannot overlap, so the length never wraps: "Name[zh_CN]" gives 11 - 5
    // - 1 = 5 characters, and "Name[]" an empty tag that is skipped below.
    std::string tag(tag_line.substr(kPrefix.size(), tag_line.size() - kPrefix.size() - 1));
    std::string value = unescape_key_value(*file.get(kGroup, tag_line));
    if (tag.empty() || value.empty() || !is_valid_utf8(value)) continue;
    // emplace leaves an existing tag alone, so the first value for a tag stays.
    entry.localized_names.emplace(std::move(tag), std::move(value));
  }
  return entry;
}

std::vector<DesktopEntry> find_desktop_entries(const std::vector<fs::path>& folders,
                                               const DesktopContext& context) {
  std::vector<DesktopEntry> entries;
  std::set<std::string> seen_ids;
  std::set<fs::path> seen_folders;
  for (const auto& folder : folders) {
    // Normalising is textual only: "a/./b" matches "a/b", but links are not resolved. Files
    // reached again by another spelling are still stopped by their ids.
    fs::path normal = folder.lexically_normal();
    if (!seen_folders.insert(normal).second) continue;
    for (auto& [id, path] : entry_files(normal)) {
      // The id is claimed before the file is read, so even an unreadable file shadows those of
      // later folders.
      if (!seen_ids.insert(id).second) continue;  // shadowed by an earlier folder
      if (!is_valid_utf8(path.native())) continue;
      auto text = read_entry_file(path);
      if (!text) continue;
      if (auto entry = parse_desktop_entry(*text, path, id, context)) {
        entries.push_back(std::move(*entry));
      }
    }
  }
  return entries;
}

std::vector<std::string> system_locale_tags() {
  const char* value = nullptr;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') break;
    // An empty variable counts as unset. The reset keeps an empty LANG, the last one tried, from
    // leaving the loop as a value.
    value = nullptr;
  }
  if (value == nullptr) return {};
  std::string locale(value);
  if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return {};
  std::string modifier;
  // The modifier is cut off first, because it follows the encoding and erasing from the dot would
  // take it along. "sr_RS.UTF-8@latin" gives "@latin", then "sr_RS".
  if (std::size_t at = locale.find('@'); at != std::string::npos) {
    modifier = locale.substr(at);
    locale.erase(at);
  }
  if (std::size_t dot = locale.find('.'); dot != std::string::npos) locale.erase(dot);
  // Without an underscore this is the whole locale, so "de" comes up twice and `add` keeps one.
  std::string lang = locale.substr(0, locale.find('_'));
  std::vector<std::string> tags;
  auto add = [&](std::string tag) {
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) {
      tags.push_back(std::move(tag));
    }
  };
  if (!modifier.empty()) add(locale + modifier);
  add(locale);
  if (!modifier.empty()) add(lang + modifier);
  add(lang);
  return tags;
}

}  // namespace vimo::os
