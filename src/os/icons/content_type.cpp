#include "src/os/icons/content_type.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "src/os/folders/folders.h"

namespace vimo::os {
namespace {

namespace fs = std::filesystem;

// The files the database is read from in each <data folder>/mime.
constexpr const char* kDatabaseFiles[] = {"mime.cache", "globs2",     "globs",         "magic",
                                          "aliases",    "subclasses", "XMLnamespaces", "icons",
                                          "generic-icons", "types"};
// Far above the real database's files.
constexpr off_t kMaxDatabaseFileBytes = off_t{64} << 20;
// How long a caller waits for one guess; a guess that takes longer is left to finish
// alone and no further guess starts until it has.
constexpr std::chrono::seconds kGuessLimit{3};

// Whether every database file present is a regular file of a sane size.
bool database_can_be_read() {
  std::vector<fs::path> folders;
  if (auto home = data_home()) folders.push_back(*home);
  for (auto& dir : data_dirs()) folders.push_back(std::move(dir));
  for (const fs::path& folder : folders) {
    for (const char* file : kDatabaseFiles) {
      struct stat st {};
      if (::stat((folder / "mime" / file).c_str(), &st) != 0) continue;
      if (!S_ISREG(st.st_mode) || st.st_size > kMaxDatabaseFileBytes) return false;
    }
  }
  return true;
}

std::optional<std::string> guess_with_database(const std::string& path) {
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  std::optional<std::string> media;
  if (type != nullptr && !uncertain) {
    if (gchar* mime = g_content_type_get_mime_type(type)) {
      media = mime;
      g_free(mime);
    }
  }
  g_free(type);
  return media;
}

std::mutex stuck_mutex;
bool stuck = false;  // a guess ran past kGuessLimit and has not returned yet

}  // namespace

std::optional<std::string> guess_media_type(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  {
    std::lock_guard lock(stuck_mutex);
    if (stuck) return std::nullopt;
  }
  if (!database_can_be_read()) return std::nullopt;
  auto result = std::make_shared<std::promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> answer = result->get_future();
  std::thread([result, name = std::string(path)] {
    result->set_value(guess_with_database(name));
    std::lock_guard lock(stuck_mutex);
    stuck = false;
  }).detach();
  if (answer.wait_for(kGuessLimit) != std::future_status::ready) {
    std::lock_guard lock(stuck_mutex);
    // Unless it finished just now.
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      stuck = true;
      return std::nullopt;
    }
  }
  return answer.get();
}

}  // namespace vimo::os
