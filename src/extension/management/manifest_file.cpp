/*
 * Loads a manifest's text in one pass over a single descriptor. The file is opened first and then
 * checked through that descriptor, so the type and size tests concern the very file being read.
 * Content is gathered in chunks and must pass the UTF-8 check before it is returned. The same unit
 * owns the process-wide mutex that rewriters hold around their read and replace.
 */
#include "src/extension/management/manifest_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lib/common/utf8.h"

namespace vimo::extension::management {

std::expected<std::string, std::string> read_manifest_text(const std::filesystem::path& path) {
  auto system_error = [](int code) { return std::error_code(code, std::generic_category()).message(); };
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file check
  // below then rejects it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return std::unexpected(errno == ELOOP ? std::string("a symbolic link") : system_error(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int code = errno;
    ::close(fd);
    return std::unexpected(system_error(code));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxManifestSize) {
    ::close(fd);
    return std::unexpected("larger than " + std::to_string(kMaxManifestSize) + " bytes");
  }
  std::string text;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      ::close(fd);
      return std::unexpected(system_error(code));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file can grow after fstat, so the limit is checked again per chunk.
    if (text.size() > kMaxManifestSize) {
      ::close(fd);
      return std::unexpected("larger than " + std::to_string(kMaxManifestSize) + " bytes");
    }
  }
  ::close(fd);
  if (!is_valid_utf8(text)) return std::unexpected(std::string("not UTF-8 text"));
  return text;
}

std::unique_lock<std::mutex> lock_manifest_writes() {
  static std::mutex mutex;
  return std::unique_lock(mutex);
}

}  // namespace vimo::extension::management
