/*
 * Finds installed applications and derives from each desktop entry the names, path and icon that
 * the rest of the program uses. Name lookups try language tags in order and fall back to the
 * entry's plain name. Icon lookups go through the icon theme and end in an empty text rather than
 * an error.
 */
#include "src/extension/built_in/applications/app.h"

#include <algorithm>
#include <initializer_list>

#include "src/os/icons/icons.h"

namespace vimo::extension::applications {
namespace {

constexpr int kIconSize = 64;

// The order of `tags` is the priority and each tag must match exactly. With names for `zh` and
// `zh_Hans`, the Chinese list picks `zh_Hans`, which it tries earlier.
std::string localized(const App& app, std::initializer_list<std::string_view> tags) {
  for (std::string_view tag : tags) {
    auto it = app.localized_names.find(std::string(tag));
    if (it != app.localized_names.end()) return it->second;
  }
  return app.name;
}

}  // namespace

std::vector<App> get_all_apps(const std::vector<std::string>& search_paths) {
  std::vector<std::filesystem::path> folders(search_paths.begin(), search_paths.end());
  return os::find_desktop_entries(folders, os::DesktopContext::from_environment());
}

std::vector<std::string> default_app_search_paths() {
  std::vector<std::string> paths;
  for (const auto& folder : os::default_application_folders()) paths.push_back(folder.string());
  return paths;
}

std::string app_name_zh_of(const App& app) {
  return localized(app, {"zh_CN", "zh-CN", "zh_Hans", "zh-Hans", "zh"});
}

std::string app_name_en_of(const App& app) { return localized(app, {"en_US", "en-US", "en"}); }

std::string app_name_in_system_lang_of(const App& app) {
  for (const auto& tag : os::system_locale_tags()) {
    auto it = app.localized_names.find(tag);
    if (it != app.localized_names.end()) return it->second;
  }
  return app.name;
}

std::string app_path_of(const App& app) { return app.path.string(); }

std::string app_icon_path_of(const App& app) {
  std::optional<std::filesystem::path> icon;
  if (app.icon) icon = os::lookup_icon(*app.icon, kIconSize);
  // Covers both an entry that names no icon and one whose icon the theme lacks.
  if (!icon) icon = os::lookup_icon("application-x-executable", kIconSize);
  return icon ? icon->string() : std::string();
}

std::string hand_out_icon(std::string_view icon, FileGrants* grants) {
  std::string file;
  // An absolute path is passed on without a check that the file exists; only names go to the
  // theme.
  if (icon.starts_with('/')) {
    file = icon;
  } else if (!icon.empty()) {
    if (auto found = os::lookup_icon(icon, kIconSize)) file = found->string();
  }
  // Nothing is granted when no file was found, so an empty result leaves `grants` untouched.
  if (!file.empty() && grants != nullptr) grants->grant(file);
  return file;
}

bool is_own_program_name(std::string_view name) {
  // The comparison is exact and case-sensitive, so "vimo" does not count as own.
  for (std::string_view own : {"Vimo-AI", "Vimo AI", "Vimo"}) {
    if (name == own) return true;
  }
  return false;
}

}  // namespace vimo::extension::applications
