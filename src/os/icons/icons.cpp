/*
 * Resolves icon names, image paths and content types to files, through one process-wide cache
 * behind `cache_mutex`. Absolute paths are checked on disk without the cache; plain names go
 * through `find_named`, which remembers each answer. A content type becomes a list of candidate
 * names, from specific to generic, and the first one found wins. Lookups by name or type first
 * call `current_cache` under the lock: it works out the folders afresh and starts a new cache when
 * they or the theme override have changed.
 */
#include "src/os/icons/icons.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "src/os/files/small_file.h"
#include "src/os/folders/folders.h"
#include "src/os/icons/internal_icon_theme.h"
#include "src/os/key_file/key_file.h"

namespace vimo::os {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultTheme = "Adwaita";

// Image files a web page shows, for icons given as paths.
constexpr std::string_view kImageExtensions[] = {".png", ".svg", ".jpg", ".jpeg",
                                                 ".gif", ".webp", ".ico", ".bmp"};

std::string lowercase(std::string_view s) {
  std::string out(s);
  // `std::tolower` is undefined for negative values, which a plain char above 127 may have; hence
  // the unsigned char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Settings and type tables are small; anything bigger (or no regular file) is not one.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;
constexpr std::size_t kMaxMimeTableBytes = 8 << 20;

// gtk-icon-theme-name from the first settings.ini that sets it.
std::string configured_theme() {
  std::vector<fs::path> folders;
  if (auto home = config_home()) folders.push_back(*home);
  for (auto& folder : config_dirs()) folders.push_back(std::move(folder));
  for (const auto& folder : folders) {
    auto text = read_small_regular_file(folder / "gtk-3.0" / "settings.ini", kMaxSettingsBytes);
    if (!text) continue;
    if (auto* name = KeyFile::parse(*text).get("Settings", "gtk-icon-theme-name")) {
      std::string theme = unescape_key_value(*name);
      // "Fancy" in quotes becomes Fancy. The size check keeps a lone quote from counting as both
      // ends.
      if (theme.size() >= 2 && theme.front() == '"' && theme.back() == '"') {
        theme = theme.substr(1, theme.size() - 2);
      }
      // The name becomes a folder name below the icon folders, so one with a slash or ".." is
      // refused, and the next settings file gets its turn.
      if (!theme.empty() && theme.find('/') == std::string::npos && theme != "..") return theme;
    }
  }
  return std::string(kDefaultTheme);
}

struct Folders {
  std::vector<fs::path> bases, pixmaps, data;
  std::string key;
};

Folders current_folders(const std::string& theme_override) {
  Folders f;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    f.bases.push_back(fs::path(home) / ".icons");
  }
  if (auto home = data_home()) f.data.push_back(*home);
  for (auto& dir : data_dirs()) f.data.push_back(std::move(dir));
  for (const auto& dir : f.data) {
    f.bases.push_back(dir / "icons");
    f.pixmaps.push_back(dir / "pixmaps");
  }
  // The bases in order, one a line, then the override: a changed folder, order or override gives
  // another key. The theme read from settings.ini is not part of it.
  for (const auto& base : f.bases) f.key += base.string() + '\n';
  f.key += theme_override;
  return f;
}

// "type/subtype:name" lines of shared-mime-info's icons and generic-icons files; the first
// data folder that names a type wins.
void read_mime_icons(const std::vector<fs::path>& data, const char* file,
                     std::unordered_map<std::string, std::string>& out) {
  for (const auto& dir : data) {
    auto text = read_small_regular_file(dir / "mime" / file, kMaxMimeTableBytes);
    if (!text) continue;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      std::size_t colon = line.find(':');
      // Skips lines with no colon, no type or no name.
      if (colon == std::string::npos || colon == 0 || colon + 1 == line.size()) continue;
      // `try_emplace` leaves an existing entry alone, which is what lets the earlier folder win.
      out.try_emplace(line.substr(0, colon), line.substr(colon + 1));
    }
  }
}

struct Cache {
  std::string key;
  std::unique_ptr<detail::IconThemes> themes;
  // Keyed by size and name as `find_named` builds it; an empty value records a miss.
  std::unordered_map<std::string, std::optional<fs::path>> results;
  bool mime_read = false;
  std::unordered_map<std::string, std::string> mime_icons, mime_generic;
  std::vector<fs::path> data;
};

// Guards both `theme_override` and `cache`.
std::mutex cache_mutex;
std::string theme_override;
Cache cache;

// REQUIRES: `cache_mutex` held.
Cache& current_cache() {
  Folders folders = current_folders(theme_override);
  if (!cache.themes || cache.key != folders.key) {
    // Results and type tables belong to the old folders, so everything goes at once, `mime_read`
    // included.
    cache = Cache{};
    cache.key = std::move(folders.key);
    std::string theme = theme_override.empty() ? configured_theme() : theme_override;
    cache.themes = std::make_unique<detail::IconThemes>(std::move(folders.bases),
                                                        std::move(folders.pixmaps), theme);
    cache.data = std::move(folders.data);
  }
  return cache;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// REQUIRES: `cache_mutex` held; `name` is plain.
std::optional<fs::path> find_named(Cache& c, std::string_view name, int size) {
  // "48\nbrowser" for browser at 48: the size has no newline in it, so two different requests
  // cannot share a key.
  std::string key = std::to_string(size) + '\n' + std::string(name);
  if (auto it = c.results.find(key); it != c.results.end()) return it->second;
  std::string base(name);
  auto found = c.themes->find(base, size);
  if (!found) {
    // Some entries write the file name: "app.png" for "app".
    std::string lower = lowercase(name);
    for (std::string_view ext : {".png", ".svg", ".xpm"}) {
      // Only the comparison ignores case; the rest of the name keeps its own. A name that is
      // nothing but the ending is not cut, as that would leave it empty.
      if (lower.size() > ext.size() && lower.ends_with(ext)) {
        found = c.themes->find(base.substr(0, base.size() - ext.size()), size);
        break;
      }
    }
  }
  // Stored under the name as asked for, misses too, so the same request does not search the themes
  // again while this cache lasts.
  c.results.emplace(std::move(key), found);
  return found;
}

}  // namespace

std::optional<fs::path> lookup_icon(std::string_view name_or_path, int size) {
  // The system's file calls stop at a NUL and would check another path than the one given.
  if (name_or_path.find('\0') != std::string_view::npos) return std::nullopt;
  if (name_or_path.starts_with('/')) {
    fs::path path(name_or_path);
    std::string ext = lowercase(path.extension().string());
    if (std::find(std::begin(kImageExtensions), std::end(kImageExtensions), ext) ==
        std::end(kImageExtensions)) {
      return std::nullopt;
    }
    std::error_code ec;
    // With `ec` an unreachable path gives false instead of an exception.
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    return path.lexically_normal();
  }
  if (!is_plain_name(name_or_path)) return std::nullopt;
  std::lock_guard lock(cache_mutex);
  return find_named(current_cache(), name_or_path, size);
}

std::optional<fs::path> icon_for_content_type(std::string_view content_type, int size) {
  std::string type = lowercase(content_type);
  std::size_t slash = type.find('/');
  // Exactly one slash with text on both sides, and no NUL. Other input skips the tables and goes
  // straight to the fallbacks.
  bool well_formed = slash != std::string::npos && slash > 0 && slash + 1 < type.size() &&
                     type.find('/', slash + 1) == std::string::npos &&
                     type.find('\0') == std::string::npos;
  std::lock_guard lock(cache_mutex);
  Cache& c = current_cache();
  std::vector<std::string> names;
  if (well_formed) {
    // The tables are read at the first well-formed type, so lookups by name alone never pay for
    // them.
    if (!c.mime_read) {
      read_mime_icons(c.data, "icons", c.mime_icons);
      read_mime_icons(c.data, "generic-icons", c.mime_generic);
      c.mime_read = true;
    }
    // For "application/x-tar" the order is its entry in icons, "application-x-tar", its entry in
    // generic-icons, then "application-x-generic".
    if (auto it = c.mime_icons.find(type); it != c.mime_icons.end()) names.push_back(it->second);
    std::string dashed = type;
    dashed[slash] = '-';
    names.push_back(dashed);
    if (auto it = c.mime_generic.find(type); it != c.mime_generic.end()) {
      names.push_back(it->second);
    }
    names.push_back(type.substr(0, slash) + "-x-generic");
  }
  for (const char* fallback : {"application-x-generic", "text-x-generic", "unknown"}) {
    names.emplace_back(fallback);
  }
  for (const auto& name : names) {
    // Names from the tables are file content and may hold a slash; `find_named` requires plain
    // ones.
    if (!is_plain_name(name)) continue;
    if (auto found = find_named(c, name, size)) return found;
  }
  return std::nullopt;
}

void set_icon_theme_name(std::string name) {
  std::lock_guard lock(cache_mutex);
  // No clearing needed: the override is part of the cache key, so the next lookup by name or type
  // notices a change.
  theme_override = std::move(name);
}

void clear_icon_cache() {
  std::lock_guard lock(cache_mutex);
  cache = Cache{};
}

}  // namespace vimo::os
