/*
 * Opens the file first and checks it afterwards through the descriptor, then reads to the end
 * under a size cap.
 */
#include "src/os/files/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vimo::os {

std::optional<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                   std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on every return below.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asked of the open descriptor, so the answer is about the very file being read, even if the
  // path is renamed meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::nullopt;
  std::string text;
  char buffer[16384];
  // The size reported above is not relied on for the end: only a read of 0 bytes is.
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file grew after the check.
    if (text.size() > max_bytes) return std::nullopt;
  }
  return text;
}

}  // namespace vimo::os
