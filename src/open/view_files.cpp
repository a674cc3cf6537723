/*
 * Turns a request path into an open regular file below a given folder. The path is first reduced
 * to plain segments as text, then opened relative to the folder's descriptor, and finally the
 * opened descriptor itself is examined, so the file checked is the file served. The reason for a
 * failed open travels in `errno` from `open_beneath` to `open_view_file`, which reduces it to
 * refused or not found. Content types are chosen separately, from the name alone.
 */
#include "src/open/view_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>

namespace vimo::open {
namespace {

// The relative path below the folder, or nothing when a segment would climb out of it.
std::expected<std::string, ViewFileError> relative_path(std::string_view request_path) {
  std::string relative;
  size_t at = 0;
  // `//js/./app.js` yields the segments "", "", `js`, `.` and `app.js`, and is joined as
  // `js/app.js`. Dropping the empty ones also removes the leading slash.
  while (at <= request_path.size()) {
    size_t end = request_path.find('/', at);
    if (end == std::string_view::npos) end = request_path.size();
    std::string_view segment = request_path.substr(at, end - at);
    at = end + 1;
    if (segment.empty() || segment == ".") continue;
    // ".." is refused even where it would stay inside. A NUL would end the `c_str()` passed to the
    // kernel early, so `index.html\0x` would open `index.html`.
    if (segment == ".." || segment.find('\0') != std::string_view::npos) {
      return std::unexpected(ViewFileError::kRefused);
    }
    if (!relative.empty()) relative += '/';
    relative += segment;
  }
  if (relative.empty()) return std::unexpected(ViewFileError::kNotFound);
  return relative;
}

// openat2 with RESOLVE_BENEATH: the kernel refuses any step out of the folder, by ".." or
// by a symbolic link. Where the kernel lacks it, every symbolic link is refused.
int open_beneath(int folder_fd, const std::string& relative) {
  open_how how{};
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the file type can be
  // checked.
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, folder_fd, relative.c_str(), &how, sizeof(how)));
  if (fd >= 0 || errno != ENOSYS) return fd;

  // A duplicate, because the loop closes `dir` at each step and `folder_fd` stays the caller's.
  int dir = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  size_t at = 0;
  while (dir >= 0) {
    size_t end = relative.find('/', at);
    bool last = end == std::string::npos;
    std::string segment = relative.substr(at, last ? std::string::npos : end - at);
    int flags = O_CLOEXEC | O_NOFOLLOW | (last ? O_RDONLY | O_NOCTTY | O_NONBLOCK
                                               : O_PATH | O_DIRECTORY);
    int next = ::openat(dir, segment.c_str(), flags);
    // `close` may overwrite `errno`, which the caller needs to tell a refusal from a missing file.
    int saved = errno;
    ::close(dir);
    errno = saved;
    if (last || next < 0) return next;
    dir = next;
    at = end + 1;
  }
  return -1;
}

}  // namespace

ViewFile::~ViewFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<ViewFile, ViewFileError> open_view_file(int folder_fd, std::string_view request_path) {
  auto relative = relative_path(request_path);
  if (!relative) return std::unexpected(relative.error());
  int fd = open_beneath(folder_fd, *relative);
  if (fd < 0) {
    return std::unexpected(errno == EXDEV || errno == ELOOP ? ViewFileError::kRefused
                                                            : ViewFileError::kNotFound);
  }
  struct stat info {};
  // A folder also opens with O_RDONLY, so it is turned away here. No `ViewFile` owns the
  // descriptor yet, hence the explicit close.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(ViewFileError::kNotFound);
  }
  return ViewFile(fd, static_cast<uint64_t>(info.st_size));
}

std::string_view content_type_of(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"html", "text/html; charset=utf-8"},   {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},     {"json", "application/json"},
      {"map", "application/json"},            {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},               {"png", "image/png"},
      {"jpg", "image/jpeg"},                  {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},                   {"webp", "image/webp"},
      {"ico", "image/x-icon"},                {"wasm", "application/wasm"},
      {"woff", "font/woff"},                  {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},                    {"otf", "font/otf"},
      {"mp3", "audio/mpeg"},                  {"mp4", "video/mp4"},
  }};
  size_t dot = file_name.rfind('.');
  size_t slash = file_name.rfind('/');
  // A dot before the last slash belongs to a folder: in `/v1.0/README` the dot is at 3 and the
  // slash at 5.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string extension(file_name.substr(dot + 1));
  // Lowers ASCII letters only, whatever the locale; names in `kTypes` must therefore be lower
  // case.
  std::ranges::transform(extension, extension.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; });
  for (const auto& [name, type] : kTypes) {
    if (name == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace vimo::open
