/*
 * Turns a theme's index text into a list of directories, lists the files in those directories
 * once, and answers icon lookups from the resulting map in memory. A lookup enters at find, which
 * walks the configured theme and its parents depth first, then hicolor, then the pixmap folders.
 * Themes and pixmap listings are loaded on first use and kept, misses included, so one object does
 * not notice icons installed later. The file entries hold positions in the directory, root and
 * extension lists, so those lists must not be reordered once index_files has run.
 */
#include "src/os/icons/internal_icon_theme.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include "src/os/files/small_file.h"
#include "src/os/key_file/key_file.h"

namespace vimo::os::detail {
namespace {

namespace fs = std::filesystem;

// Index files are small; a bigger one is no theme index.
constexpr std::size_t kMaxIndexBytes = 4 << 20;

// The order is a preference: where one folder holds both forms of an icon, the .png is met first.
// IconFile::extension is a position in this array.
constexpr std::string_view kExtensions[] = {".png", ".svg"};

// The whole text must be a decimal number that fits an int: "48" gives 48, while "48px", "+48", an
// empty value or an overflow gives the fallback.
int to_int(const std::string* raw, int fallback) {
  if (raw == nullptr) return fallback;
  int value = 0;
  auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), value);
  if (ec != std::errc() || end != raw->data() + raw->size()) return fallback;
  return value;
}

// The extension's place in kExtensions, or none.
std::optional<std::size_t> icon_extension(std::string_view file) {
  for (std::size_t i = 0; i < std::size(kExtensions); ++i) {
    // The file name must be longer than the extension, so a file called just ".png" does not
    // become an icon with an empty name.
    if (file.size() > kExtensions[i].size() && file.ends_with(kExtensions[i])) return i;
  }
  return std::nullopt;
}

// A difference of two ints may not fit an int: 2147483647 and -1 are 2147483648 apart, which
// becomes INT_MAX here.
int clamp_to_int(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

}  // namespace

// In 64 bits: the sizes come from the theme's files and may be anything an int holds.
bool IconDirectory::matches(int wanted) const {
  const std::int64_t w = wanted, sz = size, t = threshold;
  switch (type) {
    case Type::kFixed: return sz == w;
    case Type::kScalable: return min_size <= w && w <= max_size;
    // With size 48 and threshold 2 this accepts 46 to 50, both ends included.
    case Type::kThreshold: return sz - t <= w && w <= sz + t;
  }
  return false;
}

// Tells by how much `wanted` misses the sizes the directory accepts, and is 0 exactly when
// matches() holds. With size 48 and threshold 2, a wanted 64 gives 64 - 48 - 2 = 14.
int IconDirectory::distance(int wanted) const {
  const std::int64_t w = wanted, sz = size, t = threshold, lo = min_size, hi = max_size;
  switch (type) {
    case Type::kFixed: return clamp_to_int(sz > w ? sz - w : w - sz);
    case Type::kScalable:
      if (w < lo) return clamp_to_int(lo - w);
      if (w > hi) return clamp_to_int(w - hi);
      return 0;
    case Type::kThreshold:
      if (w < sz - t) return clamp_to_int(sz - t - w);
      if (w > sz + t) return clamp_to_int(w - sz - t);
      return 0;
  }
  return INT_MAX;
}

std::optional<IconTheme> parse_icon_theme_index(std::string_view text) {
  KeyFile index = KeyFile::parse(text);
  if (!index.has_group("Icon Theme")) return std::nullopt;
  IconTheme parsed;
  if (auto* inherits = index.get("Icon Theme", "Inherits")) {
    parsed.inherits = split_key_list(*inherits, /*comma=*/true);
  }
  std::vector<std::string> dirs;
  for (const char* key : {"Directories", "ScaledDirectories"}) {
    if (auto* list = index.get("Icon Theme", key)) {
      for (auto& dir : split_key_list(*list, /*comma=*/true)) dirs.push_back(std::move(dir));
    }
  }
  std::unordered_set<std::string> listed;  // a directory named twice is one directory
  for (auto& dir : dirs) {
    // A listed directory needs a group of its own, since its size is read from there. The ".."
    // test looks at the text alone, so a name like "a..b" is dropped too.
    if (!index.has_group(dir) || dir.find("..") != std::string::npos || dir.starts_with('/')) {
      continue;
    }
    if (!listed.insert(dir).second) continue;
    IconDirectory d;
    d.path = dir;
    d.size = to_int(index.get(dir, "Size"), 0);
    d.scale = to_int(index.get(dir, "Scale"), 1);
    // Size has to be read before these two, which fall back to it: a scalable directory that gives
    // only Size=48 accepts 48 alone.
    d.min_size = to_int(index.get(dir, "MinSize"), d.size);
    d.max_size = to_int(index.get(dir, "MaxSize"), d.size);
    d.threshold = to_int(index.get(dir, "Threshold"), 2);
    const std::string* type = index.get(dir, "Type");
    // A missing or unknown Type keeps the default, kThreshold.
    if (type && *type == "Fixed") d.type = IconDirectory::Type::kFixed;
    if (type && *type == "Scalable") d.type = IconDirectory::Type::kScalable;
    // A missing or malformed Size was read as 0, so it drops the directory here.
    if (d.size <= 0 || d.scale != 1) continue;
    parsed.directories.push_back(std::move(d));
  }
  return parsed;
}

IconThemes::IconThemes(std::vector<fs::path> bases, std::vector<fs::path> pixmaps,
                       std::string theme)
    : bases_(std::move(bases)), pixmaps_(std::move(pixmaps)), theme_(std::move(theme)) {}

// Returns a pointer into themes_, whose map nodes stay in place when other themes are added;
// find_in_chain relies on this while it loads parents. A theme without a usable index is stored as
// an empty optional, so later calls return null without touching the disk.
const IconTheme* IconThemes::theme(const std::string& name) {
  if (auto it = themes_.find(name); it != themes_.end()) {
    return it->second ? &*it->second : nullptr;
  }
  std::optional<IconTheme> parsed;
  // The first base folder with an index names the directories; every base folder that has
  // the theme's folder holds icons for it.
  for (const auto& base : bases_) {
    fs::path root = base / name;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    // Once an index has been parsed, later base folders are added without reading one of their
    // own. Roots keep the order of bases_, so earlier bases win among equal files.
    if (!parsed) {
      auto text = read_small_regular_file(root / "index.theme", kMaxIndexBytes);
      if (!text) continue;
      parsed = parse_icon_theme_index(*text);
      if (!parsed) continue;
    }
    parsed->roots.push_back(std::move(root));
  }
  // This must wait until the roots are complete, because it visits each directory under each root.
  if (parsed) index_files(*parsed);
  auto [it, _] = themes_.emplace(name, std::move(parsed));
  return it->second ? &*it->second : nullptr;
}

void IconThemes::index_files(IconTheme& theme) {
  // Every folder of the theme is listed once, here; a lookup then costs what the name's
  // own files cost, however many directories the theme has.
  for (std::size_t d = 0; d < theme.directories.size(); ++d) {
    for (std::size_t r = 0; r < theme.roots.size(); ++r) {
      fs::path folder = theme.roots[r] / theme.directories[d].path;
      std::error_code ec;
      // With the error_code forms, a directory that one root lacks or that cannot be read ends its
      // own loop instead of throwing.
      for (fs::directory_iterator entries(folder, ec), end; !ec && entries != end;
           entries.increment(ec)) {
        std::string file = entries->path().filename().string();
        std::optional<std::size_t> ext = icon_extension(file);
        if (!ext) continue;
        std::string stem = file.substr(0, file.size() - kExtensions[*ext].size());
        // For example, "app.svg" in directory 3 of root 0 is stored under "app" as {3, 0, 1}.
        theme.files[std::move(stem)].push_back({d, r, *ext});
      }
    }
  }
  // In the order a walk over directories, then roots, then extensions meets them.
  for (auto& [stem, places] : theme.files) {
    // find_in takes the first match and the first of equally close files, so this order decides
    // the winner; the file system lists names in no set order.
    std::sort(places.begin(), places.end(), [](const IconFile& a, const IconFile& b) {
      return std::tie(a.directory, a.root, a.extension) <
             std::tie(b.directory, b.root, b.extension);
    });
  }
}

// The entry is made before the folder is read, so a missing folder leaves an empty set and is not
// tried again. The reference stays valid as listings_ grows, since an unordered_map does not move
// its elements.
const std::unordered_set<std::string>& IconThemes::listing(const fs::path& folder) {
  auto [it, inserted] = listings_.try_emplace(folder.string());
  if (inserted) {
    std::error_code ec;
    for (fs::directory_iterator entries(folder, ec), end; !ec && entries != end;
         entries.increment(ec)) {
      it->second.insert(entries->path().filename().string());
    }
  }
  return it->second;
}

std::optional<fs::path> IconThemes::find_in(const IconTheme& theme, const std::string& name,
                                            int size) {
  auto files = theme.files.find(name);
  if (files == theme.files.end()) return std::nullopt;
  auto path_of = [&](const IconFile& f) {
    return theme.roots[f.root] / theme.directories[f.directory].path /
           (name + std::string(kExtensions[f.extension]));
  };
  std::optional<fs::path> closest;
  int closest_distance = INT_MAX;
  for (const IconFile& f : files->second) {
    const IconDirectory& dir = theme.directories[f.directory];
    if (dir.matches(size)) return path_of(f);
    int distance = dir.distance(size);
    // The strict comparison keeps the earlier file on a tie: for a wanted 32, fixed sizes 24 and
    // 40 are both 8 away, and the one listed first stays. Testing `closest` as well lets a first
    // file at distance INT_MAX be taken.
    if (!closest || distance < closest_distance) {
      closest_distance = distance;
      closest = path_of(f);
    }
  }
  return closest;
}

// Depth first: a parent's own ancestors are tried before the next parent. Since find_in settles
// for the closest size, a poorly fitting file in the child theme beats an exact one in a parent.
std::optional<fs::path> IconThemes::find_in_chain(const std::string& theme_name,
                                                  const std::string& name, int size,
                                                  std::set<std::string>& seen) {
  if (!seen.insert(theme_name).second) return std::nullopt;  // an inheritance loop
  const IconTheme* t = theme(theme_name);
  if (t == nullptr) return std::nullopt;
  if (auto found = find_in(*t, name, size)) return found;
  for (const auto& parent : t->inherits) {
    if (auto found = find_in_chain(parent, name, size, seen)) return found;
  }
  return std::nullopt;
}

std::optional<fs::path> IconThemes::find(const std::string& name, int size) {
  std::set<std::string> seen;
  if (auto found = find_in_chain(theme_, name, size, seen)) return found;
  // `seen` is shared with the first walk, so hicolor is not searched again when the theme or an
  // ancestor already led to it.
  if (auto found = find_in_chain("hicolor", name, size, seen)) return found;
  for (const auto& folder : pixmaps_) {
    const auto& files = listing(folder);
    // The size plays no part here: the first folder holding the name wins, whatever its extension.
    for (auto ext : kExtensions) {
      std::string file = name + std::string(ext);
      if (files.contains(file)) return folder / file;
    }
  }
  return std::nullopt;
}

}  // namespace vimo::os::detail
