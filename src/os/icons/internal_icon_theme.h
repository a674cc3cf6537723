// The parsed form of icon themes and their lookup, without the process-wide cache: one
// IconThemes answers for one set of base folders and one theme name. Not thread-safe:
// icons.cpp guards it with a lock.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vimo::os::detail {

struct IconDirectory {
  std::string path;  // relative to the theme's folder
  enum class Type { kFixed, kScalable, kThreshold } type = Type::kThreshold;
  int size = 0, min_size = 0, max_size = 0, threshold = 2, scale = 1;

  bool matches(int wanted) const;
  int distance(int wanted) const;
};

// One icon file of a theme: <roots[root]>/<directories[directory].path>/<name><extension>.
struct IconFile {
  std::size_t directory = 0, root = 0, extension = 0;
};

struct IconTheme {
  std::vector<IconDirectory> directories;  // each path once
  std::vector<std::string> inherits;
  std::vector<std::filesystem::path> roots;  // <base>/<theme name> folders that exist
  // Icon name -> its files, in directory, root, extension order; built when the theme is
  // first read.
  std::unordered_map<std::string, std::vector<IconFile>> files;
};

// The directories and inherited themes an `index.theme` text declares (roots left empty), or
// nothing when it has no [Icon Theme] group. Directories with a size below 1, a scale other
// than 1, or a path that could leave the theme's folder are left out.
std::optional<IconTheme> parse_icon_theme_index(std::string_view text);

class IconThemes {
 public:
  // `bases` are searched in order for theme folders; `pixmaps` for unthemed icons.
  IconThemes(std::vector<std::filesystem::path> bases, std::vector<std::filesystem::path> pixmaps,
             std::string theme);

  // REQUIRES: `name` is a plain icon name (no separator, no extension).
  std::optional<std::filesystem::path> find(const std::string& name, int size);

 private:
  const IconTheme* theme(const std::string& name);
  void index_files(IconTheme& theme);
  std::optional<std::filesystem::path> find_in(const IconTheme& theme, const std::string& name,
                                               int size);
  std::optional<std::filesystem::path> find_in_chain(const std::string& theme_name,
                                                     const std::string& name, int size,
                                                     std::set<std::string>& seen);
  const std::unordered_set<std::string>& listing(const std::filesystem::path& folder);

  std::vector<std::filesystem::path> bases_;
  std::vector<std::filesystem::path> pixmaps_;
  std::string theme_;
  std::map<std::string, std::optional<IconTheme>, std::less<>> themes_;
  std::unordered_map<std::string, std::unordered_set<std::string>> listings_;
};

}  // namespace vimo::os::detail
