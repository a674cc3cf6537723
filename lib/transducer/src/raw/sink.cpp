/*
 * Writes bytes to a file through a descriptor that FileSink owns, and offers write_all for sinks
 * that may take only part of a buffer. Calls interrupted by a signal are retried when opening and
 * writing. Errors from close are reported only by an explicit close, since the destructor drops
 * them.
 */
#include "lib/transducer/src/raw/sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vimo::transducer {

namespace {
IoError errno_error(int err) {
  std::error_code code(err, std::system_category());
  return IoError{code, code.message()};
}
}  // namespace

std::expected<std::unique_ptr<FileSink>, IoError> FileSink::create(
    const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno_error(errno));
  return std::make_unique<FileSink>(fd);
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, IoError> FileSink::write_some(std::span<const std::uint8_t> data) {
  if (fd_ < 0) return std::unexpected(errno_error(EBADF));
  ssize_t n;
  do {
    n = ::write(fd_, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(errno_error(errno));
  return static_cast<std::size_t>(n);
}

std::expected<void, IoError> FileSink::close(bool sync) {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // Cleared first, so that neither the destructor nor a second close touches the descriptor again,
  // even after a failure below.
  fd_ = -1;
  if (sync && ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(errno_error(err));
  }
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(errno_error(errno));
  return {};
}

std::expected<void, IoError> write_all(Sink& sink, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    auto n = sink.write_some(data);
    if (!n) return std::unexpected(std::move(n).error());
    // A sink that accepts nothing would keep this loop running forever.
    if (*n == 0) return std::unexpected(IoError{std::error_code(), "failed to write whole buffer"});
    // The min keeps subspan in range should a sink report more than it was given.
    data = data.subspan(std::min(*n, data.size()));
  }
  return {};
}

}  // namespace vimo::transducer
