#include "src/os/icons/internal_icon_theme.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "src/os/key_file/key_file.h"

namespace vimo::os::detail {
namespace {

namespace fs = std::filesystem;

// Index files are small; a bigger one is no theme index.
constexpr std::uintmax_t kMaxIndexBytes = 4 << 20;

constexpr std::string_view kExtensions[] = {".png", ".svg"};

int to_int(const std::string* raw, int fallback) {
  if (raw == nullptr) return fallback;
  int value = 0;
  auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), value);
  if (ec != std::errc() || end != raw->data() + raw->size()) return fallback;
  return value;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code ec;
  auto bytes = fs::file_size(path, ec);
  if (ec || bytes > kMaxIndexBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

}  // namespace

// An index holds any integers, so the bounds are worked out in 64 bits: a size near the
// limits of int, or a negative threshold, cannot overflow.
bool IconDirectory::matches(int wanted) const {
  const std::int64_t w = wanted;
  switch (type) {
    case Type::kFixed:
      return size == wanted;
    case Type::kScalable:
      return min_size <= wanted && wanted <= max_size;
    case Type::kThreshold:
      return std::int64_t{size} - threshold <= w && w <= std::int64_t{size} + threshold;
  }
  return false;
}

int IconDirectory::distance(int wanted) const {
  const std::int64_t w = wanted;
  std::int64_t d = 0;
  switch (type) {
    case Type::kFixed:
      d = std::abs(std::int64_t{size} - w);
      break;
    case Type::kScalable:
      if (w < min_size)
        d = min_size - w;
      else if (w > max_size)
        d = w - max_size;
      break;
    case Type::kThreshold: {
      const std::int64_t low = std::int64_t{size} - threshold;
      const std::int64_t high = std::int64_t{size} + threshold;
      if (w < low)
        d = low - w;
      else if (w > high)
        d = w - high;
      break;
    }
  }
  return static_cast<int>(std::min<std::int64_t>(d, INT_MAX));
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
  for (auto& dir : dirs) {
    if (!index.has_group(dir) || dir.find("..") != std::string::npos || dir.starts_with('/')) {
      continue;
    }
    IconDirectory d;
    d.path = dir;
    d.size = to_int(index.get(dir, "Size"), 0);
    d.scale = to_int(index.get(dir, "Scale"), 1);
    d.min_size = to_int(index.get(dir, "MinSize"), d.size);
    d.max_size = to_int(index.get(dir, "MaxSize"), d.size);
    d.threshold = to_int(index.get(dir, "Threshold"), 2);
    const std::string* type = index.get(dir, "Type");
    if (type && *type == "Fixed") d.type = IconDirectory::Type::kFixed;
    if (type && *type == "Scalable") d.type = IconDirectory::Type::kScalable;
    if (d.size <= 0 || d.scale != 1) continue;
    parsed.directories.push_back(std::move(d));
  }
  return parsed;
}

IconThemes::IconThemes(std::vector<fs::path> bases, std::vector<fs::path> pixmaps,
                       std::string theme)
    : bases_(std::move(bases)), pixmaps_(std::move(pixmaps)), theme_(std::move(theme)) {}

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
    if (!parsed) {
      auto text = read_small_file(root / "index.theme");
      if (!text) continue;
      parsed = parse_icon_theme_index(*text);
      if (!parsed) continue;
    }
    parsed->roots.push_back(std::move(root));
  }
  auto [it, _] = themes_.emplace(name, std::move(parsed));
  return it->second ? &*it->second : nullptr;
}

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
  std::optional<fs::path> closest;
  int closest_distance = INT_MAX;
  for (const auto& dir : theme.directories) {
    for (const auto& root : theme.roots) {
      fs::path folder = root / dir.path;
      const auto& files = listing(folder);
      if (files.empty()) continue;
      for (auto ext : kExtensions) {
        std::string file = name + std::string(ext);
        if (!files.contains(file)) continue;
        if (dir.matches(size)) return folder / file;
        int distance = dir.distance(size);
        if (distance < closest_distance) {
          closest_distance = distance;
          closest = folder / file;
        }
      }
    }
  }
  return closest;
}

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
  if (auto found = find_in_chain("hicolor", name, size, seen)) return found;
  for (const auto& folder : pixmaps_) {
    const auto& files = listing(folder);
    for (auto ext : kExtensions) {
      std::string file = name + std::string(ext);
      if (files.contains(file)) return folder / file;
    }
  }
  return std::nullopt;
}

}  // namespace vimo::os::detail
