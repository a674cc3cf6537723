/*
 * Swaps a file's content by writing a hidden sibling, flushing it and renaming it over the target;
 * a second function sweeps up the siblings that killed writes left. The sibling sits in the
 * target's own folder because rename cannot cross file systems. Writer and sweeper share nothing
 * but the name pattern, so a change to how the name is built must be matched in the name check, or
 * leftovers would no longer be found.
 */
#include "src/os/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace vimo::os {
namespace {

// mkstemp replaces the last six characters of its template, all 'X', with letters and
// digits.
constexpr std::size_t kRandomChars = 6;

// write may take only part of the data, so the loop goes on from where it stopped and repeats an
// interrupted call. On false, errno still tells why.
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
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".")).string() +
                     std::string(kRandomChars, 'X');
  auto fail = [](Step step, std::filesystem::path at, int error) {
    return std::unexpected(AtomicWriteError{step, std::move(at), {error, std::generic_category()}});
  };
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(Step::kCreateTemporary, temp, errno);
  // mkstemp makes the file private; keep the mode of the file being replaced.
  struct stat old;
  ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
  bool ok = write_all(fd, data) && ::fsync(fd) == 0;
  // Saved now, since close and unlink may overwrite errno. A close error counts only if all before
  // it succeeded, so the first failure is the one reported.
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

bool is_atomic_write_temporary(std::string_view file_name) {
  // ".", at least one character of the name, ".", the random characters.
  if (file_name.size() < kRandomChars + 3 || file_name.front() != '.') return false;
  // In ".a.zzzzzz", nine characters and so the shortest accepted, this looks at index 2; the name
  // is then the one character at index 1.
  if (file_name[file_name.size() - kRandomChars - 1] != '.') return false;
  std::string_view name = file_name.substr(1, file_name.size() - kRandomChars - 2);
  if (name == "." || name == "..") return false;
  std::string_view suffix = file_name.substr(file_name.size() - kRandomChars);
  return std::all_of(suffix.begin(), suffix.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::expected<std::size_t, std::error_code> remove_stale_temporary_files(
    const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return 0;
    return std::unexpected(ec);
  }
  std::size_t removed = 0;
  std::error_code first_failure;
  // A failed increment turns the iterator into the end one, so the loop stops and `ec` is looked
  // at after it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_atomic_write_temporary(it->path().filename().native())) continue;
    // symlink_status: a link is never followed, nor counted as a regular file.
    std::error_code type_ec;
    // When the type cannot be read, the status is not a regular file's and the entry is passed
    // over without an error.
    if (!fs::is_regular_file(it->symlink_status(type_ec))) continue;
    if (::unlink(it->path().c_str()) == 0) {
      ++removed;
    } else if (!first_failure) {
      first_failure = std::error_code(errno, std::generic_category());
    }
  }
  if (ec) return std::unexpected(ec);
  if (first_failure) return std::unexpected(first_failure);
  return removed;
}

}  // namespace vimo::os
