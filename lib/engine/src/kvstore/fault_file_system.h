// FaultFileSystem: wraps another FileSystem and makes chosen operations fail, for tests
// of what the engine does when the disk misbehaves or the machine stops mid-write.
//
// Writes and syncs through files opened by this wrapper are counted from 1. A planned
// write failure may first write a prefix of its bytes (a torn write), which is what a
// crash in the middle of a write leaves behind. Combine with MemFileSystem's
// drop_unsynced_data() to play a power cut. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "lib/engine/src/kvstore/file_system.h"

namespace vimo::engine {

class FaultFileSystem final : public FileSystem {
 public:
  explicit FaultFileSystem(FileSystem& base);
  ~FaultFileSystem() override;

  // The `nth` write from now on (1 = the next one) fails with EIO after writing its first
  // `torn_bytes` bytes; every later write fails too until heal().
  void fail_write(std::uint64_t nth, std::size_t torn_bytes = 0);
  // The `nth` sync from now on fails with EIO, and every later one until heal().
  void fail_sync(std::uint64_t nth);
  // Truncation fails with EIO until heal().
  void fail_truncate();
  // Ends every planned failure.
  void heal();

  std::uint64_t writes() const;
  std::uint64_t syncs() const;

  Result<void> create_dir_all(const std::filesystem::path& dir) override;
  Result<bool> exists(const std::filesystem::path& path) override;
  Result<void> remove(const std::filesystem::path& path) override;
  Result<std::unique_ptr<File>> open(const std::filesystem::path& path) override;
  using FileSystem::write_file_atomically;
  Result<void> write_file_atomically(const std::filesystem::path& path,
                                     std::span<const std::string_view> pieces) override;
  Result<std::unique_ptr<FileLock>> lock(const std::filesystem::path& path) override;

  struct Plan;

 private:
  FileSystem& base_;
  std::shared_ptr<Plan> plan_;
};

}  // namespace vimo::engine
