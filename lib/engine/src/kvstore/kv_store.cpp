#include "lib/engine/src/kvstore/kv_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/common/little_endian.h"

namespace vimo::engine {
namespace {

namespace fs = std::filesystem;

std::string make_header(std::uint32_t magic) {
  std::string header;
  header.reserve(kKVStoreHeaderSize);
  put_le<std::uint32_t>(header, magic);
  put_le<std::uint16_t>(header, kKVStoreFileVersion);
  header.resize(kKVStoreHeaderSize, '\0');
  return header;
}

Error invalid_input(const char* message) {
  return IoError::custom(message, std::make_error_code(std::errc::invalid_argument));
}

Error unexpected_eof() {
  return IoError::custom("failed to fill whole buffer", std::make_error_code(std::errc::io_error));
}

// Opens one of the two data files, writing its header when the file is new or empty, and
// checks the header of a file that has one.
Result<std::unique_ptr<File>> open_with_header(FileSystem& fs, const fs::path& path,
                                               std::uint32_t magic, const char* name) {
  auto exists = fs.exists(path);
  if (!exists) return std::unexpected(std::move(exists).error());
  if (!*exists) {
    // A crash while the header is written must not leave a file that can never open.
    if (auto ok = fs.write_file_atomically(path, make_header(magic)); !ok) {
      return std::unexpected(std::move(ok).error());
    }
  }
  auto file = fs.open(path);
  if (!file) return file;
  auto size = (*file)->size();
  if (!size) return std::unexpected(std::move(size).error());
  if (*size == 0) {
    auto ok = (*file)->write_at(0, make_header(magic));
    if (ok) ok = (*file)->sync();
    if (!ok) return std::unexpected(std::move(ok).error());
    return file;
  }
  if (*size < kKVStoreHeaderSize) {
    return std::unexpected(
        Error::kv_store_data(std::string("invalid ") + name + " file, it should contain a header"));
  }
  char header[6];
  if (auto ok = (*file)->read_exact_at(0, header); !ok)
    return std::unexpected(std::move(ok).error());
  if (get_le<std::uint32_t>(header) != magic ||
      get_le<std::uint16_t>(header, 4) != kKVStoreFileVersion) {
    return std::unexpected(
        Error::kv_store_data(std::string("invalid ") + name + " file, unknown header"));
  }
  return file;
}

// Sequential reads of a file through a buffer.
class BufferedReader {
 public:
  BufferedReader(const File& file, std::uint64_t start, std::uint64_t end)
      : file_(file), position_(start), end_(end) {}

  // Reads `n` bytes; false when the file ends first (the partial bytes are consumed).
  Result<bool> read(char* out, std::size_t n) {
    while (n > 0) {
      if (cursor_ == buffer_.size()) {
        if (position_ >= end_) return false;
        std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end_ - position_));
        buffer_.resize(chunk);
        auto got = file_.read_at(position_, buffer_);
        if (!got) return std::unexpected(std::move(got).error());
        if (*got == 0) return false;
        buffer_.resize(*got);
        position_ += *got;
        cursor_ = 0;
      }
      std::size_t take = std::min(n, buffer_.size() - cursor_);
      std::memcpy(out, buffer_.data() + cursor_, take);
      cursor_ += take;
      out += take;
      n -= take;
    }
    return true;
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  const File& file_;
  std::uint64_t position_;
  std::uint64_t end_;
  std::vector<char> buffer_;
  std::size_t cursor_ = 0;
};

}  // namespace

Result<std::unique_ptr<KVStore>> KVStore::open(const fs::path& dir, KVStoreOptions options,
                                               FileSystem& fs) {
  if (auto ok = fs.create_dir_all(dir); !ok) return std::unexpected(std::move(ok).error());
  auto lock = fs.lock(dir / ".lock");
  if (!lock) return std::unexpected(std::move(lock).error());

  std::unique_ptr<KVStore> store(new KVStore());
  store->options_ = options;
  store->lock_ = std::move(*lock);
  auto data = open_with_header(fs, dir / "data.bin", kDataFileMagic, "data");
  if (!data) return std::unexpected(std::move(data).error());
  store->data_ = std::move(*data);
  auto meta = open_with_header(fs, dir / "meta.bin", kMetaFileMagic, "meta");
  if (!meta) return std::unexpected(std::move(meta).error());
  store->meta_ = std::move(*meta);
  if (auto ok = store->replay(); !ok) return std::unexpected(std::move(ok).error());
  return store;
}

KVStore::~KVStore() = default;

Result<void> KVStore::replay() {
  auto data_size = data_->size();
  if (!data_size) return std::unexpected(std::move(data_size).error());
  auto meta_size = meta_->size();
  if (!meta_size) return std::unexpected(std::move(meta_size).error());
  data_end_ = *data_size;

  BufferedReader reader(*meta_, kKVStoreHeaderSize, *meta_size);
  std::uint64_t good_end = kKVStoreHeaderSize;
  std::string key;
  while (true) {
    char length_bytes[2];
    auto got = reader.read(length_bytes, 2);
    if (!got) return std::unexpected(std::move(got).error());
    if (!*got) break;
    std::size_t key_length = get_le<std::uint16_t>(length_bytes);
    key.resize(key_length);
    got = reader.read(key.data(), key_length);
    if (!got) return std::unexpected(std::move(got).error());
    if (!*got) break;
    char tail[12];
    got = reader.read(tail, sizeof tail);
    if (!got) return std::unexpected(std::move(got).error());
    if (!*got) break;
    std::uint64_t offset = get_le<std::uint64_t>(tail);
    std::uint32_t kind = get_le<std::uint32_t>(tail, 8);
    if (kind == 0) {
      // An entry whose record lies outside data.bin can never be read (its record was lost
      // with a crash while writes were not synced); the key keeps its older value.
      if (offset >= kKVStoreHeaderSize && offset <= data_end_ && data_end_ - offset >= 8) {
        entries_[key] = Versions{MetaValue{0, offset, false}};
      }
    } else if (kind == 1) {
      entries_.erase(key);
    } else {
      return std::unexpected(Error::data_corrupted());
    }
    good_end += 2 + key_length + 12;
  }

  meta_end_ = good_end;
  if (good_end != *meta_size) {
    // Cut the torn last entry off, so that later appends land on a clean end.
    auto ok = meta_->truncate(good_end);
    if (ok && options_.sync_writes) ok = meta_->sync();
    if (!ok) return std::unexpected(std::move(ok).error());
  }
  return {};
}

Result<void> KVStore::put(std::string_view key, std::string_view value) {
  if (key.size() > kMaxKeyLength) return std::unexpected(invalid_input("key is too huge"));
  if (value.size() > kMaxValueLength) return std::unexpected(invalid_input("value too large"));
  if (broken_) {
    return std::unexpected(Error(IoError::custom("the store refuses writes after a failed write",
                                                 std::make_error_code(std::errc::io_error))));
  }

  std::string& record = record_;  // reused: no allocation per put
  record.clear();
  put_le<std::uint32_t>(record, kValueRecordMagic);
  put_le<std::uint32_t>(record, static_cast<std::uint32_t>(value.size()));
  record.append(value);
  const std::uint64_t offset = data_end_;
  // A record that fails half-way is never referenced; the next put writes over it.
  if (auto ok = data_->write_at(offset, record); !ok) return ok;
  if (options_.sync_writes) {
    if (auto ok = data_->sync(); !ok) {
      broken_ = true;
      return ok;
    }
  }

  if (auto ok = append_entry(key, offset, 0); !ok) return ok;
  data_end_ += record.size();
  // A huge value's buffer is not kept for the puts after it.
  if (record.capacity() > (std::size_t{1} << 20)) std::string().swap(record_);

  std::uint64_t version = next_version_.fetch_add(1);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    entries_.emplace(std::string(key), Versions{MetaValue{version, offset, false}});
  } else {
    it->second.push_back(MetaValue{version, offset, false});
  }
  return {};
}

Result<void> KVStore::append_entry(std::string_view key, std::uint64_t offset,
                                   std::uint32_t kind) {
  std::string entry;
  entry.reserve(2 + key.size() + 12);
  put_le<std::uint16_t>(entry, static_cast<std::uint16_t>(key.size()));
  entry.append(key);
  put_le<std::uint64_t>(entry, offset);
  put_le<std::uint32_t>(entry, kind);
  auto written = meta_->write_at(meta_end_, entry);
  if (written && options_.sync_writes) {
    written = meta_->sync();
    if (!written) broken_ = true;
  }
  if (!written) {
    // Take the entry back so that a failed write does not turn up after a reopen, and so
    // that no torn bytes sit behind the next entry.
    if (!meta_->truncate(meta_end_)) broken_ = true;
    return written;
  }
  meta_end_ += entry.size();
  if (!options_.sync_writes) unsynced_ = true;
  return {};
}

Result<void> KVStore::sync() {
  if (!unsynced_) return {};
  auto ok = data_->sync();
  if (ok) ok = meta_->sync();
  if (!ok) {
    broken_ = true;
    return ok;
  }
  unsynced_ = false;
  return {};
}

Result<void> KVStore::remove(std::string_view key) {
  if (key.size() > kMaxKeyLength) return std::unexpected(invalid_input("key is too huge"));
  if (broken_) {
    return std::unexpected(Error(IoError::custom("the store refuses writes after a failed write",
                                                 std::make_error_code(std::errc::io_error))));
  }
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.back().is_delete) return {};
  if (auto ok = append_entry(key, 0, 1); !ok) return ok;
  it->second.push_back(MetaValue{next_version_.fetch_add(1), 0, true});
  return {};
}

const KVStore::MetaValue* KVStore::visible(const Versions& versions,
                                           std::optional<KVStoreSnapshot> snapshot) const {
  if (!snapshot) return &versions.back();
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if (it->version <= snapshot->version) return &*it;
  }
  return nullptr;
}

Result<std::optional<std::string>> KVStore::get(std::string_view key,
                                                std::optional<KVStoreSnapshot> snapshot) const {
  if (snapshot) {
    if (auto ok = check_snapshot(*snapshot); !ok) return std::unexpected(std::move(ok).error());
  }
  if (key.size() > kMaxKeyLength) return std::unexpected(invalid_input("key is too huge"));
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  const MetaValue* meta = visible(it->second, snapshot);
  if (meta == nullptr || meta->is_delete) return std::nullopt;
  auto value = read_record(meta->offset);
  if (!value) return std::unexpected(std::move(value).error());
  return std::optional<std::string>(std::move(*value));
}

bool KVStore::contains(std::string_view key) const {
  const auto it = entries_.find(key);
  return it != entries_.end() && !it->second.back().is_delete;
}

Result<std::optional<std::string>> KVStore::get_string(std::string_view key) const {
  auto value = get(key);
  if (!value || !*value) return value;
  if (auto failure = Error::check_utf8(**value)) return std::unexpected(std::move(*failure));
  return value;
}

KVStoreSnapshot KVStore::snapshot() {
  KVStoreSnapshot snapshot;
  snapshot.id = next_snapshot_id_.fetch_add(1);
  snapshot.version = next_version_.load() - 1;
  std::lock_guard lock(snapshots_mutex_);
  snapshots_.emplace(snapshot.id, snapshot);
  return snapshot;
}

Result<void> KVStore::check_snapshot(const KVStoreSnapshot& snapshot) const {
  std::lock_guard lock(snapshots_mutex_);
  if (!snapshots_.contains(snapshot.id)) return std::unexpected(Error::SnapshotNotFound{snapshot});
  return {};
}

Result<std::string> KVStore::read_record(std::uint64_t offset) const {
  // One positioned read serves most records: the header and a value of up to 4 KiB (a
  // document's source, typically) come together.
  constexpr std::size_t kFirstRead = 4096;
  char first[kFirstRead];
  auto got = data_->read_at(offset, first);
  if (!got) return std::unexpected(std::move(got).error());
  if (*got >= 4 && get_le<std::uint32_t>(first) != kValueRecordMagic) {
    return std::unexpected(Error::data_corrupted());
  }
  if (*got < 8) return std::unexpected(unexpected_eof());
  std::uint32_t length = get_le<std::uint32_t>(first, 4);
  if (*got - 8 >= length) return std::string(first + 8, length);
  // The length comes from the file: bound it by the data the store knows it holds (every
  // record lies below data_end_, which no reader runs beside a put to move) before
  // allocating.
  if (offset + 8 > data_end_ || data_end_ - (offset + 8) < length) {
    return std::unexpected(unexpected_eof());
  }
  std::string value(length, '\0');
  if (auto ok = data_->read_exact_at(offset + 8, value); !ok) {
    return std::unexpected(std::move(ok).error());
  }
  return value;
}

Result<void> KVStore::for_each_key(std::optional<KVStoreSnapshot> snapshot,
                                   const std::function<bool(std::string_view)>& fn) const {
  if (snapshot) {
    if (auto ok = check_snapshot(*snapshot); !ok) return ok;
  }
  for (const auto& [key, versions] : entries_) {
    const MetaValue* meta = visible(versions, snapshot);
    if (meta == nullptr || meta->is_delete) continue;
    if (!fn(key)) break;
  }
  return {};
}

Result<std::vector<std::string>> KVStore::keys(std::optional<KVStoreSnapshot> snapshot) const {
  std::vector<std::string> out;
  auto ok = for_each_key(snapshot, [&](std::string_view key) {
    out.emplace_back(key);
    return true;
  });
  if (!ok) return std::unexpected(std::move(ok).error());
  return out;
}

}  // namespace vimo::engine
