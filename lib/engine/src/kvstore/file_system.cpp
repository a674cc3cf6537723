/*
 * Implements the file interface on POSIX descriptors, turning failed system calls into error
 * results, and runs warm-up passes on one background thread. A file's content comes back as a view
 * that owns either a memory mapping or a copied string, so it outlives the file handle. Atomic
 * writes reuse the ordinary file class on a temporary file before renaming it. A warm-up shares a
 * stop flag and a mutex with its owner, which is how stopping waits for a running pass.
 */
#include "lib/engine/src/kvstore/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <string>
#include <thread>
#include <utility>

namespace vimo::engine {
namespace {

namespace fs = std::filesystem;

Error io_from(const std::error_code& ec) { return IoError::from_errno(ec.value()); }

class OwnedView final : public FileView {
 public:
  // The span is taken from owned_ after the move, since a short string keeps its bytes inside the
  // object and a span over the parameter would dangle.
  explicit OwnedView(std::string bytes) : owned_(std::move(bytes)) {
    bytes_ = std::span<const char>(owned_.data(), owned_.size());
  }

 private:
  std::string owned_;
};

// Owns the mapping, which stays valid after the descriptor is closed. Copying is deleted because
// two owners would unmap the same range.
class MappedView final : public FileView {
 public:
  MappedView(void* address, std::size_t length) : address_(address), length_(length) {
    bytes_ = std::span<const char>(static_cast<const char*>(address), length);
  }
  ~MappedView() override { ::munmap(address_, length_); }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

 private:
  void* address_;
  std::size_t length_;
};

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  Result<std::uint64_t> size() const override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::unexpected(Error::io_errno(errno));
    return static_cast<std::uint64_t>(st.st_size);
  }

  // pread may return less than asked for, so the loop goes on until the buffer is full or the file
  // ends. Reading 60 bytes at offset 80 of a 100-byte file gets 20, then 0, and returns 20.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const override {
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Error::io_errno(errno));
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  // On an error, the bytes written by earlier rounds stay in the file.
  Result<void> write_at(std::uint64_t offset, std::string_view data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n =
          ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Error::io_errno(errno));
      }
      // No progress on a non-empty rest would otherwise loop forever.
      if (n == 0) return std::unexpected(Error(IoError::custom("failed to write whole buffer")));
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  Result<void> truncate(std::uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      return std::unexpected(Error::io_errno(errno));
    }
    return {};
  }

  Result<void> sync() override {
    // fdatasync also flushes metadata needed to read the data back, such as a new size, but may
    // leave out timestamps.
    if (::fdatasync(fd_) != 0) return std::unexpected(Error::io_errno(errno));
    return {};
  }

  void start_write_back(std::uint64_t offset, std::uint64_t length) override {
#ifdef __linux__
    (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
  }

  // The view covers the size found here, so later growth is not in it. The file must not be
  // shortened while a view is held: touching a mapped page beyond the new end raises SIGBUS.
  Result<std::shared_ptr<const FileView>> view(bool whole) const override {
    auto size_now = size();
    if (!size_now) return std::unexpected(std::move(size_now).error());
    const std::uint64_t length = *size_now;
    // mmap rejects a length of zero, so an empty file gets an owned empty view.
    if (length == 0) return std::make_shared<const OwnedView>(std::string());
    if (length > std::numeric_limits<std::size_t>::max()) {
      return std::unexpected(Error::io_errno(EFBIG));
    }
    void* address = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ,
                           MAP_SHARED | (whole ? MAP_POPULATE : 0), fd_, 0);
    if (address == MAP_FAILED) return std::unexpected(Error::io_errno(errno));
    return std::make_shared<const MappedView>(address, static_cast<std::size_t>(length));
  }

 private:
  int fd_;
};

class PosixLock final : public FileLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}
  // Unlocking explicitly releases the lock even if a forked child still holds a duplicate of the
  // descriptor. The lock file itself stays on disk.
  ~PosixLock() override {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

 private:
  int fd_;
};

// A rename changes the directory, so the directory needs its own fsync for the new name to survive
// a crash. A bare file name has an empty parent path, which stands for the current directory.
Result<void> sync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::io_errno(errno));
  int rc = ::fsync(fd);
  // Saved because close may overwrite errno.
  int saved = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(Error::io_errno(saved));
  return {};
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<void> create_dir_all(const fs::path& dir) override {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(io_from(ec));
    return {};
  }

  Result<bool> exists(const fs::path& path) override {
    std::error_code ec;
    bool found = fs::exists(path, ec);
    if (ec) return std::unexpected(io_from(ec));
    return found;
  }

  Result<void> remove(const fs::path& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::io_errno(errno));
    return {};
  }

  Result<std::unique_ptr<File>> open(const fs::path& path) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(Error::io_errno(errno));
    return std::make_unique<PosixFile>(fd);
  }

  using FileSystem::write_file_atomically;
  Result<void> write_file_atomically(const fs::path& path,
                                     std::span<const std::string_view> pieces) override {
    // "meta.table" is written as "meta.table.tmp" beside it, which keeps the rename within one
    // directory. O_TRUNC below empties a leftover from an earlier crash.
    fs::path temp = path;
    temp += ".tmp";
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(Error::io_errno(errno));
    PosixFile file(fd);
    Result<void> written;
    std::uint64_t at = 0;
    for (const std::string_view piece : pieces) {
      written = file.write_at(at, piece);
      if (!written) break;
      // Pieces of 64, 4096 and 8 bytes land at offsets 0, 64 and 4160.
      at += piece.size();
    }
    // Must come before the rename, or a crash could leave the final name on a file whose data
    // never reached storage.
    if (written) written = file.sync();
    if (!written) {
      ::unlink(temp.c_str());
      return written;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      int saved = errno;
      ::unlink(temp.c_str());
      return std::unexpected(Error::io_errno(saved));
    }
    // An error from here is returned although the new contents already stand at the path.
    return sync_dir(path.parent_path());
  }

  Result<std::unique_ptr<FileLock>> lock(const fs::path& path) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(Error::io_errno(errno));
    // flock belongs to the open file description, so a second open in the same process conflicts
    // too. LOCK_NB makes that an immediate error instead of a wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int saved = errno;
      ::close(fd);
      return std::unexpected(Error::io_errno(saved));
    }
    return std::make_unique<PosixLock>(fd);
  }
};

}  // namespace

// On a short read, the buffer's front may already have been overwritten.
Result<void> File::read_exact_at(std::uint64_t offset, std::span<char> out) const {
  auto n = read_at(offset, out);
  if (!n) return std::unexpected(std::move(n).error());
  if (*n != out.size()) {
    return std::unexpected(Error(
        IoError::custom("failed to fill whole buffer", std::make_error_code(std::errc::io_error))));
  }
  return {};
}

// A file that shrinks between the size call and the read gives an error, while bytes appended in
// between are left out.
Result<std::shared_ptr<const FileView>> File::view(bool) const {
  auto length = size();
  if (!length) return std::unexpected(std::move(length).error());
  if (*length > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(Error::io_errno(EFBIG));
  }
  std::string bytes(static_cast<std::size_t>(*length), '\0');
  auto read = read_exact_at(0, std::span(bytes.data(), bytes.size()));
  if (!read) return std::unexpected(std::move(read).error());
  return std::make_shared<const OwnedView>(std::move(bytes));
}

namespace {

// Runs `task` on the one background thread of the process, after the tasks posted before
// it. The thread and its queue live until the process exits (tasks hold what they use).
void run_in_background(std::function<void()> task) {
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
  };
  // The static initializer runs once even with concurrent first callers, so just one thread is
  // started.
  static Queue* const queue = [] {
    auto* q = new Queue;  // never freed: the detached thread may outlive static destruction
    std::thread([q] {
      for (;;) {
        // Declared inside the loop so that a finished task, and whatever it captured, is destroyed
        // before the thread waits again.
        std::function<void()> next;
        {
          std::unique_lock lock(q->mutex);
          q->ready.wait(lock, [q] { return !q->tasks.empty(); });
          next = std::move(q->tasks.front());
          q->tasks.pop_front();
        }
        // Runs outside the queue's lock, so posting does not wait for a running task.
        next();
      }
    }).detach();
    return q;
  }();
  {
    std::lock_guard lock(queue->mutex);
    queue->tasks.push_back(std::move(task));
  }
  queue->ready.notify_one();
}

}  // namespace

// With 1,000,000 bytes planned and present, done_ is published as 0, 262144, 524288, 786432 and
// finally 1,000,000. After an early stop it keeps the last published value, so planned bytes
// beyond it still count as cold.
void WarmMark::touch(std::span<const char> bytes, const std::atomic<bool>& stopped) {
  bytes = bytes.first(std::min<std::uint64_t>(planned(), bytes.size()));
  constexpr std::size_t kPage = 4096;
  unsigned char sum = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kPage) {
    if (stopped.load(std::memory_order_relaxed)) return;
    // The volatile read keeps the compiler from dropping a load whose value is not used.
    sum = static_cast<unsigned char>(sum + *static_cast<const volatile char*>(&bytes[at]));
    // Published every 64 pages: readers take the mapping up to here from now on.
    if (at % (64 * kPage) == 0) done_.store(at, std::memory_order_release);
  }
  (void)sum;
  done_.store(bytes.size(), std::memory_order_release);
}

WarmUpPass::WarmUpPass(std::function<void(const std::atomic<bool>& stopped)> pass)
    : state_(std::make_shared<State>()) {
  // The task holds the state by shared_ptr, so one still queued when its owner is gone finds the
  // flag set and skips the pass.
  run_in_background([state = state_, pass = std::move(pass)] {
    std::lock_guard lock(state->mutex);
    if (!state->stopped.load()) pass(state->stopped);
  });
}

// The flag is set before locking; the other order would wait for the whole pass. A pass that has
// not begun is not waited for. Calling this from inside the pass would lock a mutex that thread
// already holds.
void WarmUpPass::stop() {
  state_->stopped.store(true);
  std::lock_guard lock(state_->mutex);  // waits for a pass under way to leave
}

FileSystem& FileSystem::real() {
  static PosixFileSystem instance;
  return instance;
}

}  // namespace vimo::engine
