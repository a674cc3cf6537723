/*
 * Paths become normalized string keys, and one shared State maps them to directories, files and
 * held locks. Opening a file hands out a handle sharing that file's Node, so reads and writes go
 * straight to the Node under its own mutex, without the State. Where both mutexes are needed, the
 * State's is taken first and the Node's second, which rules out a deadlock between them. Handles
 * and locks own their records through shared_ptr, so they keep working after the MemFileSystem is
 * destroyed.
 */
#include "lib/engine/src/kvstore/mem_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vimo::engine {

namespace fs = std::filesystem;

// A Node outlives its map entry while a handle holds it: after a remove or an atomic replacement,
// old handles go on with the old bytes, and a later open gets another Node.
struct MemFileSystem::Node {
  std::mutex mutex;
  std::string data;
  std::string synced;
};

struct MemFileSystem::State {
  mutable std::mutex mutex;
  std::set<std::string> dirs;
  std::map<std::string, std::shared_ptr<Node>> files;
  std::set<std::string> locks;
};

namespace {

// Works on the text alone: "a/./b/../c" becomes "a/c", while a trailing slash is kept, so "a/b/"
// and "a/b" are different keys.
std::string key_of(const fs::path& path) { return path.lexically_normal().string(); }

class MemFile final : public File {
 public:
  explicit MemFile(std::shared_ptr<MemFileSystem::Node> node) : node_(std::move(node)) {}

  Result<std::uint64_t> size() const override {
    std::lock_guard lock(node_->mutex);
    return node_->data.size();
  }

  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const override {
    std::lock_guard lock(node_->mutex);
    // Tested before the subtraction below, which is unsigned and would wrap. With 10 bytes, offset
    // 8 and room for 4, n is 2; offset 10 reads 0.
    if (offset >= node_->data.size()) return std::size_t{0};
    std::size_t n = std::min<std::uint64_t>(out.size(), node_->data.size() - offset);
    std::memcpy(out.data(), node_->data.data() + offset, n);
    return n;
  }

  Result<void> write_at(std::uint64_t offset, std::string_view data) override {
    std::lock_guard lock(node_->mutex);
    // Grows the file but never shrinks it, and resize fills a gap with zero bytes: 2 bytes written
    // at offset 5 of a 3-byte file make it 7 long, with bytes 3 and 4 zero.
    if (node_->data.size() < offset + data.size()) node_->data.resize(offset + data.size());
    std::memcpy(node_->data.data() + offset, data.data(), data.size());
    return {};
  }

  Result<void> truncate(std::uint64_t size) override {
    std::lock_guard lock(node_->mutex);
    node_->data.resize(size);
    return {};
  }

  Result<void> sync() override {
    std::lock_guard lock(node_->mutex);
    node_->synced = node_->data;
    return {};
  }

 private:
  std::shared_ptr<MemFileSystem::Node> node_;
};

class MemLock final : public FileLock {
 public:
  MemLock(std::shared_ptr<MemFileSystem::State> state, std::string key)
      : state_(std::move(state)), key_(std::move(key)) {}
  ~MemLock() override {
    std::lock_guard lock(state_->mutex);
    state_->locks.erase(key_);
  }

 private:
  std::shared_ptr<MemFileSystem::State> state_;
  std::string key_;
};

// The caller holds the state mutex. A bare name, whose parent is empty, and paths directly under
// "/" need no create_dir_all first.
bool parent_exists(const MemFileSystem::State& state, const fs::path& path) {
  std::string parent = key_of(path.parent_path());
  return parent.empty() || parent == "." || parent == "/" || state.dirs.contains(parent);
}

}  // namespace

MemFileSystem::MemFileSystem() : state_(std::make_shared<State>()) {}
MemFileSystem::~MemFileSystem() = default;

Result<void> MemFileSystem::create_dir_all(const fs::path& dir) {
  std::lock_guard lock(state_->mutex);
  fs::path current;
  for (const auto& part : dir.lexically_normal()) {
    current /= part;
    std::string key = key_of(current);
    // Prefixes already added stay: for "a/b/c" where "a/b" is a file, "a" remains a directory
    // after the error.
    if (state_->files.contains(key)) return std::unexpected(Error::io_errno(ENOTDIR));
    state_->dirs.insert(key);
  }
  return {};
}

Result<bool> MemFileSystem::exists(const fs::path& path) {
  std::lock_guard lock(state_->mutex);
  std::string key = key_of(path);
  return state_->files.contains(key) || state_->dirs.contains(key);
}

Result<void> MemFileSystem::remove(const fs::path& path) {
  std::lock_guard lock(state_->mutex);
  // Erasing an absent key does nothing, so removing a missing path or a directory succeeds without
  // effect.
  state_->files.erase(key_of(path));
  return {};
}

Result<std::unique_ptr<File>> MemFileSystem::open(const fs::path& path) {
  std::lock_guard lock(state_->mutex);
  std::string key = key_of(path);
  auto it = state_->files.find(key);
  if (it == state_->files.end()) {
    if (state_->dirs.contains(key)) return std::unexpected(Error::io_errno(EISDIR));
    if (!parent_exists(*state_, path)) return std::unexpected(Error::io_errno(ENOENT));
    // The new file has empty synced bytes, so unless it is synced, drop_unsynced_data leaves it in
    // place but empty.
    it = state_->files.emplace(key, std::make_shared<Node>()).first;
  }
  return std::make_unique<MemFile>(it->second);
}

Result<void> MemFileSystem::write_file_atomically(const fs::path& path,
                                                  std::span<const std::string_view> pieces) {
  std::lock_guard lock(state_->mutex);
  if (!parent_exists(*state_, path)) return std::unexpected(Error::io_errno(ENOENT));
  // A fresh Node instead of an overwrite, so handles already open never see the new bytes.
  auto node = std::make_shared<Node>();
  for (const std::string_view piece : pieces) node->data.append(piece);
  node->synced = node->data;
  state_->files[key_of(path)] = std::move(node);
  return {};
}

Result<std::unique_ptr<FileLock>> MemFileSystem::lock(const fs::path& path) {
  std::lock_guard lock(state_->mutex);
  std::string key = key_of(path);
  if (!state_->files.contains(key)) {
    if (!parent_exists(*state_, path)) return std::unexpected(Error::io_errno(ENOENT));
    state_->files.emplace(key, std::make_shared<Node>());
  }
  // Fails at once instead of waiting when the key is already held, even by the same caller.
  if (!state_->locks.insert(key).second) return std::unexpected(Error::io_errno(EWOULDBLOCK));
  return std::make_unique<MemLock>(state_, key);
}

void MemFileSystem::drop_unsynced_data() {
  std::lock_guard lock(state_->mutex);
  for (auto& [key, node] : state_->files) {
    // Needed besides the state mutex, because open handles write under the node mutex alone.
    std::lock_guard node_lock(node->mutex);
    node->data = node->synced;
  }
}

std::optional<std::string> MemFileSystem::contents(const fs::path& path) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->files.find(key_of(path));
  if (it == state_->files.end()) return std::nullopt;
  std::lock_guard node_lock(it->second->mutex);
  return it->second->data;
}

void MemFileSystem::set_contents(const fs::path& path, std::string bytes) {
  std::lock_guard lock(state_->mutex);
  auto& node = state_->files[key_of(path)];
  // The map's operator[] leaves a null pointer for a new key. The parent directory is not checked
  // here.
  if (!node) node = std::make_shared<Node>();
  std::lock_guard node_lock(node->mutex);
  node->data = std::move(bytes);
  node->synced = node->data;
}

}  // namespace vimo::engine
