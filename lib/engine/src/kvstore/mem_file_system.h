// MemFileSystem: a FileSystem held in memory, for tests that should not touch the disk.
//
// Besides each file's current bytes it keeps the bytes as of the file's last sync, so
// `drop_unsynced_data()` can play a power cut: every file falls back to what was synced
// (files made by write_file_atomically count as synced). Locks are per path, held until
// the FileLock is dropped. All operations are thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "lib/engine/src/kvstore/file_system.h"

namespace vimo::engine {

class MemFileSystem final : public FileSystem {
 public:
  MemFileSystem();
  ~MemFileSystem() override;

  Result<void> create_dir_all(const std::filesystem::path& dir) override;
  Result<bool> exists(const std::filesystem::path& path) override;
  // At once and for good (a power cut does not bring the file back).
  Result<void> remove(const std::filesystem::path& path) override;
  Result<std::unique_ptr<File>> open(const std::filesystem::path& path) override;
  using FileSystem::write_file_atomically;
  Result<void> write_file_atomically(const std::filesystem::path& path,
                                     std::span<const std::string_view> pieces) override;
  Result<std::unique_ptr<FileLock>> lock(const std::filesystem::path& path) override;

  // Every file falls back to its last synced bytes.
  void drop_unsynced_data();
  // The current bytes of a file, none when it does not exist.
  std::optional<std::string> contents(const std::filesystem::path& path) const;
  // Replaces a file's bytes (current and synced), creating it when missing.
  void set_contents(const std::filesystem::path& path, std::string bytes);

  // Implementation records, shared with the files and locks handed out.
  struct Node;
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vimo::engine
