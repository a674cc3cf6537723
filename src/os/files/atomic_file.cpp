#include "src/os/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vimo::os {
namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, AtomicWriteError> replace_file_atomically(const std::filesystem::path& path,
                                                              std::string_view data) {
  using Step = AtomicWriteError::Step;
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  auto fail = [](Step step, std::filesystem::path at, int error) {
    return std::unexpected(AtomicWriteError{step, std::move(at), {error, std::generic_category()}});
  };
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(Step::kCreateTemporary, temp, errno);
  // mkstemp makes the file private; keep the mode of the file being replaced.
  struct stat old;
  ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
  bool ok = write_all(fd, data) && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(Step::kWriteTemporary, temp, error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = errno;
    ::unlink(temp.c_str());
    return fail(Step::kReplace, path, error);
  }
  // The rename itself must survive a crash too.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace vimo::os
