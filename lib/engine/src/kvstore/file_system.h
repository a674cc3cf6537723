// FileSystem: the small file-system interface through which the engine reaches the disk.
//
// Three implementations: the real one (POSIX; `FileSystem::real()`), an in-memory one that
// also remembers what was synced so a power cut can be simulated (mem_file_system.h), and
// a fault-injecting wrapper around either (fault_file_system.h). Files are read and
// written at explicit offsets, so a read never moves an append position.
//
// Threads: a FileSystem may be used from any thread. A File may be read from several
// threads at once; writes to one File need the caller's exclusion.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "lib/engine/src/error/error.h"

namespace vimo::engine {

// The whole content of a file, read-only, alive as long as a handle to it is held. For files
// that are never changed once written (a segment's posting file): the real file system maps
// the file instead of copying it, so reading it costs no system call and no copy.
class FileView {
 public:
  virtual ~FileView() = default;
  std::span<const char> bytes() const { return bytes_; }

 protected:
  std::span<const char> bytes_;
};

class File {
 public:
  virtual ~File() = default;

  virtual Result<std::uint64_t> size() const = 0;
  // Reads up to out.size() bytes at `offset`; returns how many were read, fewer only when
  // the end of the file is reached.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const = 0;
  // Writes all of `data` at `offset`, extending the file as needed.
  virtual Result<void> write_at(std::uint64_t offset, std::string_view data) = 0;
  virtual Result<void> truncate(std::uint64_t size) = 0;
  // Forces the file's data to stable storage.
  virtual Result<void> sync() = 0;
  // Asks the system to start writing [offset, offset + length) to storage without waiting
  // for it, so that a sync to come finds less left to write. A hint: by default nothing.
  virtual void start_write_back(std::uint64_t /*offset*/, std::uint64_t /*length*/) {}

  // Reads exactly out.size() bytes; a file that ends first gives IOError.
  Result<void> read_exact_at(std::uint64_t offset, std::span<char> out) const;

  // The file's content as it is now (see FileView). By default it is read into memory; the
  // real file system maps it. `whole`: the caller is about to read every byte, so the real
  // file system fills the mapping up front instead of page by page as it is touched.
  virtual Result<std::shared_ptr<const FileView>> view(bool whole = false) const;
};

// Held while a lock file is locked; dropping it unlocks.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The process's real file system.
  static FileSystem& real();

  // Creates `dir` and its parents; not an error when it exists.
  virtual Result<void> create_dir_all(const std::filesystem::path& dir) = 0;
  virtual Result<bool> exists(const std::filesystem::path& path) = 0;
  // Removes the file at `path`; not an error when there is none.
  virtual Result<void> remove(const std::filesystem::path& path) = 0;
  // Opens for reading and writing, creating the file when missing; never truncates.
  virtual Result<std::unique_ptr<File>> open(const std::filesystem::path& path) = 0;
  // Makes a file at `path` holding `contents`, all or nothing even across a crash: the
  // contents go to a temporary file in the same folder, are synced, and the temporary file
  // is renamed over `path`.
  Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
    return write_file_atomically(path, std::span<const std::string_view>(&contents, 1));
  }
  // The same for a file made of `pieces`, one after the other, so that a large file need
  // not be put together in memory first.
  virtual Result<void> write_file_atomically(const std::filesystem::path& path,
                                             std::span<const std::string_view> pieces) = 0;
  // Creates `path` when missing and locks it exclusively without waiting. Fails with
  // IOError when the lock is held, by this process or another.
  virtual Result<std::unique_ptr<FileLock>> lock(const std::filesystem::path& path) = 0;
};

// How far a warm-up pass has touched a mapping's pages, from its start, and how far it means
// to. On the machines measured, the first touch of a page of a fresh mapping costs many
// positioned reads of it (the page tables are filled then), and a page the process has
// touched costs nothing more: a reader of bytes the pass means to touch but has not reached
// yet reads them with a positioned read instead, and takes the mapping once the pass has
// been there. Bytes beyond what the pass means to touch are read through the mapping.
class WarmMark {
 public:
  // The pass will touch the first `end` bytes. Set before the readers that rely on it run.
  void plan(std::uint64_t end) { planned_.store(end, std::memory_order_relaxed); }
  std::uint64_t planned() const { return planned_.load(std::memory_order_relaxed); }
  // Whether bytes [from, to) are yet to be touched by the pass.
  bool cold(std::uint64_t from, std::uint64_t to) const {
    return from < planned_.load(std::memory_order_relaxed) &&
           to > done_.load(std::memory_order_acquire);
  }
  // The pass: reads a byte of each page of the first planned() bytes of `bytes` in order,
  // publishing how far it has come as it goes; returns early once `stopped` is set.
  void touch(std::span<const char> bytes, const std::atomic<bool>& stopped);

 private:
  std::atomic<std::uint64_t> planned_{0};
  std::atomic<std::uint64_t> done_{0};
};

// A warm-up pass on the process's one background thread (after the passes posted before
// it), and what its owner needs to stop it: `stop()` (called where the owner closes, and by
// its destructor) sets the flag the pass watches and waits until the pass has left, so that
// what the pass reads stays the owner's own and is released where the owner closes.
class WarmUpPass {
 public:
  explicit WarmUpPass(std::function<void(const std::atomic<bool>& stopped)> pass);
  ~WarmUpPass() { stop(); }
  WarmUpPass(const WarmUpPass&) = delete;
  WarmUpPass& operator=(const WarmUpPass&) = delete;
  void stop();

 private:
  struct State {
    std::mutex mutex;  // held while the pass runs
    std::atomic<bool> stopped{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace vimo::engine
