/*
 * Counts writes and syncs in one Plan, shared by the wrapper and the files it opens, and checks
 * each count against a planned failure number before the base file system is called. A failure is
 * armed relative to the current count and stored as an absolute number, so it also applies to
 * files opened earlier. Reads, sizes, locks and directory calls pass straight through, uncounted.
 */
#include "lib/engine/src/kvstore/fault_file_system.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>

namespace vimo::engine {

namespace fs = std::filesystem;

namespace {
// Counting up from 0 does not reach this in practice, so the >= tests stay false while no failure
// is planned.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
}

// Files hold this through a shared_ptr, so one that outlives the wrapper still has its plan. The
// mutex guards all the other fields.
struct FaultFileSystem::Plan {
  mutable std::mutex mutex;
  std::uint64_t writes = 0;
  std::uint64_t syncs = 0;
  std::uint64_t fail_write_at = kNever;  // absolute write number
  std::size_t torn_bytes = 0;
  std::uint64_t fail_sync_at = kNever;
  bool fail_truncate = false;
};

namespace {

Error injected() { return Error::io_errno(EIO); }

// The default view() is kept, so a view is read into memory through read_at.
class FaultFile final : public File {
 public:
  FaultFile(std::unique_ptr<File> base, std::shared_ptr<FaultFileSystem::Plan> plan)
      : base_(std::move(base)), plan_(std::move(plan)) {}

  Result<std::uint64_t> size() const override { return base_->size(); }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const override {
    return base_->read_at(offset, out);
  }

  // The outcome is decided under the lock and the I/O done after it. With 3 writes counted,
  // fail_write(2, 4) stores 5: write 4 passes, write 5 leaves its first 4 bytes and fails, write 6
  // leaves nothing and fails.
  Result<void> write_at(std::uint64_t offset, std::string_view data) override {
    std::size_t torn = 0;
    bool fail = false;
    {
      std::lock_guard lock(plan_->mutex);
      ++plan_->writes;
      if (plan_->writes >= plan_->fail_write_at) {
        fail = true;
        // The minimum covers data shorter than the planned prefix.
        if (plan_->writes == plan_->fail_write_at) torn = std::min(plan_->torn_bytes, data.size());
      }
    }
    if (!fail) return base_->write_at(offset, data);
    if (torn > 0) (void)base_->write_at(offset, data.substr(0, torn));
    return std::unexpected(injected());
  }

  Result<void> truncate(std::uint64_t size) override {
    {
      std::lock_guard lock(plan_->mutex);
      if (plan_->fail_truncate) return std::unexpected(injected());
    }
    return base_->truncate(size);
  }

  Result<void> sync() override {
    {
      std::lock_guard lock(plan_->mutex);
      // Failed syncs count too, and they do not reach the base file.
      ++plan_->syncs;
      if (plan_->syncs >= plan_->fail_sync_at) return std::unexpected(injected());
    }
    return base_->sync();
  }

 private:
  std::unique_ptr<File> base_;
  std::shared_ptr<FaultFileSystem::Plan> plan_;
};

}  // namespace

FaultFileSystem::FaultFileSystem(FileSystem& base) : base_(base), plan_(std::make_shared<Plan>()) {}
FaultFileSystem::~FaultFileSystem() = default;

void FaultFileSystem::fail_write(std::uint64_t nth, std::size_t torn_bytes) {
  std::lock_guard lock(plan_->mutex);
  // An nth of 0 is taken as 1, the next write.
  plan_->fail_write_at = plan_->writes + std::max<std::uint64_t>(nth, 1);
  plan_->torn_bytes = torn_bytes;
}

void FaultFileSystem::fail_sync(std::uint64_t nth) {
  std::lock_guard lock(plan_->mutex);
  plan_->fail_sync_at = plan_->syncs + std::max<std::uint64_t>(nth, 1);
}

void FaultFileSystem::fail_truncate() {
  std::lock_guard lock(plan_->mutex);
  plan_->fail_truncate = true;
}

void FaultFileSystem::heal() {
  std::lock_guard lock(plan_->mutex);
  // The counters run on, and torn_bytes may stay because fail_write sets it again before it is
  // next used.
  plan_->fail_write_at = kNever;
  plan_->fail_sync_at = kNever;
  plan_->fail_truncate = false;
}

std::uint64_t FaultFileSystem::writes() const {
  std::lock_guard lock(plan_->mutex);
  return plan_->writes;
}

std::uint64_t FaultFileSystem::syncs() const {
  std::lock_guard lock(plan_->mutex);
  return plan_->syncs;
}

Result<void> FaultFileSystem::create_dir_all(const fs::path& dir) {
  return base_.create_dir_all(dir);
}
Result<bool> FaultFileSystem::exists(const fs::path& path) { return base_.exists(path); }

Result<void> FaultFileSystem::remove(const fs::path& path) { return base_.remove(path); }

Result<std::unique_ptr<File>> FaultFileSystem::open(const fs::path& path) {
  auto file = base_.open(path);
  if (!file) return std::unexpected(std::move(file).error());
  return std::make_unique<FaultFile>(std::move(*file), plan_);
}

Result<void> FaultFileSystem::write_file_atomically(const fs::path& path,
                                                    std::span<const std::string_view> pieces) {
  {
    std::lock_guard lock(plan_->mutex);
    // Counts as one write in the same sequence as write_at, however many pieces there are.
    ++plan_->writes;
    // An atomic write either happens entirely or not at all.
    if (plan_->writes >= plan_->fail_write_at) return std::unexpected(injected());
  }
  return base_.write_file_atomically(path, pieces);
}

Result<std::unique_ptr<FileLock>> FaultFileSystem::lock(const fs::path& path) {
  return base_.lock(path);
}

}  // namespace vimo::engine
