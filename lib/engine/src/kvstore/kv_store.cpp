#include "lib/engine/src/kvstore/kv_store.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>


#include "lib/common/little_endian.h"
#include "lib/common/try.h"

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

// A key entry: u16 key length, the key, u64 offset, u32 kind.
constexpr std::size_t kEntryFixedBytes = 2 + 8 + 4;
constexpr std::uint64_t kPositionBits = 48;
constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << kPositionBits) - 1;
// A flushed limit that every entry lies below (a read without a snapshot).
constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};
// The flushed keys' slots (KVStore::FlushedSlots): a position below 2^32, 16 bits of hash.
constexpr std::uint64_t kFlushedPositionBits = 32;
constexpr std::uint64_t kFlushedPositionMask = (std::uint64_t{1} << kFlushedPositionBits) - 1;
constexpr std::uint64_t flushed_tag(std::uint64_t hash) { return hash >> 48; }

// Writes `v` little-endian at `at`.
template <class T>
void store_le(char* at, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    at[i] = static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A value record: magic, u32 length, the value. Its fixed bytes go in one append (a put
// is on the path of every creation: bytes pushed one by one cost more than the rest).
void append_value_record(std::string& out, std::string_view value) {
  char head[8];
  store_le<std::uint32_t>(head, kValueRecordMagic);
  store_le<std::uint32_t>(head + 4, static_cast<std::uint32_t>(value.size()));
  out.append(head, sizeof head);
  out.append(value);
}

// A key entry (see kEntryFixedBytes).
void append_key_entry(std::string& out, std::string_view key, std::uint64_t offset,
                      std::uint32_t kind) {
  char head[2];
  store_le<std::uint16_t>(head, static_cast<std::uint16_t>(key.size()));
  char tail[12];
  store_le<std::uint64_t>(tail, offset);
  store_le<std::uint32_t>(tail + 8, kind);
  out.append(head, sizeof head);
  out.append(key);
  out.append(tail, sizeof tail);
}

constexpr std::string_view kCheckpointFileName = "meta.table";
constexpr std::uint32_t kCheckpointMagic = 0x4C42544B;  // bytes K T B L
constexpr std::uint16_t kCheckpointVersion = 1;
constexpr std::size_t kCheckpointHeaderSize = 64;
constexpr std::uint64_t kCheckpointTailBytes = 4096;
constexpr std::size_t kSlotsPerBlock = 512;  // a block of the table with its own hash

// The slots a checkpoint's table needs for `keys` keys at most three quarters full.
constexpr std::uint64_t checkpoint_capacity_for(std::uint64_t keys) { return keys + (keys + 2) / 3; }

// The checkpoint's hash: four lanes of 64-bit multiply-xorshift over 8-byte words, fast
// enough to check a table of a few MiB at the first read. It finds damage, not forgery.
std::uint64_t checkpoint_hash(std::span<const char> bytes) {
  std::uint64_t lanes[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                            0xD6E8FEB86659FD93ull};
  const auto mix = [](std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
  };
  std::size_t at = 0;
  for (; bytes.size() - at >= 32; at += 32)
    for (int lane = 0; lane < 4; ++lane) lanes[lane] = mix(lanes[lane], get_le<std::uint64_t>(bytes, at + 8 * lane));
  std::uint64_t h = bytes.size();
  for (const std::uint64_t lane : lanes) h = mix(h, lane);
  for (; at < bytes.size(); ++at) h = mix(h, static_cast<unsigned char>(bytes[at]));
  return h ^ (h >> 29);
}

// Where meta.bin's last bytes below `meta_end` start: a checkpoint names the meta.bin it was
// written for by their hash.
std::uint64_t meta_tail_start(std::uint64_t meta_end) {
  return std::max<std::uint64_t>(kKVStoreHeaderSize,
                                 meta_end - std::min(meta_end, kCheckpointTailBytes));
}


}  // namespace

// What a store's warm-up reads at most, over all its mappings.
constexpr std::size_t kWarmUpBudgetBytes = 32u << 20;

void KVStore::warm_up() {
  if (warm_up_ || !checkpoint_) return;
  // What the pass will touch, known before it starts, so that the reads from now on know
  // which bytes to read rather than fault in. A large store is left to fault in as it is
  // read beyond the budget: warming it whole would hold that much of it in the process's
  // memory for the sake of one query.
  const std::uint64_t blocks = (checkpoint_->capacity + kSlotsPerBlock - 1) / kSlotsPerBlock;
  const std::uint64_t sizes[kWarmedFiles] = {
      meta_view_->bytes().size(), kCheckpointHeaderSize + (checkpoint_->capacity + blocks) * 8,
      replayed_data_end_};
  std::uint64_t budget = kWarmUpBudgetBytes;
  for (int file = 0; file < kWarmedFiles; ++file) {
    warmth_[file].plan(std::min(budget, sizes[file]));
    budget -= warmth_[file].planned();
  }
  // The store cannot close while the pass runs: closing stops it at its next page and waits
  // for it, so the mappings stay the store's own and are unmapped where it closes, never on
  // the background thread behind its owner's back.
  warm_up_ = std::make_unique<WarmUpPass>([this](const std::atomic<bool>& stopped) {
    // The mappings reads use (each taken once). A page is in memory once it has been read
    // through the mapping; the kernel's own prefaulting (MADV_POPULATE_READ) leaves most of
    // the first-touch cost to the reader.
    const FileView* const views[kWarmedFiles] = {meta_view_.get(), checkpoint_table().get(),
                                                 replayed_data()};
    for (int file = 0; file < kWarmedFiles; ++file) {
      // Reads never take a mapping that is not there.
      if (views[file] != nullptr) warmth_[file].touch(views[file]->bytes(), stopped);
    }
  });
}

Result<std::unique_ptr<KVStore>> KVStore::open(const fs::path& dir, KVStoreOptions options,
                                               FileSystem& fs) {
  if (auto ok = fs.create_dir_all(dir); !ok) return std::unexpected(std::move(ok).error());
  auto lock = fs.lock(dir / ".lock");
  if (!lock) return std::unexpected(std::move(lock).error());

  std::unique_ptr<KVStore> store(new KVStore());
  store->options_ = options;
  store->lock_ = std::move(*lock);
  store->dir_ = dir;
  store->fs_ = &fs;
  auto data = open_with_header(fs, dir / "data.bin", kDataFileMagic, "data");
  if (!data) return std::unexpected(std::move(data).error());
  store->data_ = std::move(*data);
  auto meta = open_with_header(fs, dir / "meta.bin", kMetaFileMagic, "meta");
  if (!meta) return std::unexpected(std::move(meta).error());
  store->meta_ = std::move(*meta);
  if (auto ok = store->replay(); !ok) return std::unexpected(std::move(ok).error());
  return store;
}

KVStore::~KVStore() {
  warm_up_.reset();  // stops the pass before the mappings go
  // What write-behind still holds reaches the files as an unsynced put's would; a batch
  // never committed was never acknowledged and goes.
  discard_batch();
  (void)write_buffers();
}

bool KVStore::writes_behind() const {
  return batch_.has_value() || (options_.write_behind && !options_.sync_writes);
}

void KVStore::begin_batch() {
  if (batch_) return;
  if (!writes_behind()) {
    // Direct puts write where the files end: the batch's buffers start there.
    data_written_ = data_end_;
    meta_written_ = meta_end_;
  }
  batch_ = Batch{data_pending_.size(), meta_pending_.size(), data_end_, meta_end_,
                 next_version_.load(), appended_entries_, written_.mark()};
  snapshot_in_batch_.store(false);
}

Result<void> KVStore::commit_batch(bool compact) {
  if (!batch_) return {};
  batch_.reset();
  if (pending_bytes() != 0) unsynced_ = true;
  if (options_.sync_writes) {
    VIMO_TRY(sync());
  } else if (!options_.write_behind) {
    VIMO_TRY(write_buffers());
  }
  if (compact) compact_when_large();
  return {};
}

void KVStore::discard_batch() {
  if (!batch_) return;
  data_pending_.resize(batch_->data_pending);
  meta_pending_.resize(batch_->meta_pending);
  data_end_ = batch_->data_end;
  meta_end_ = batch_->meta_end;
  appended_entries_ = batch_->appended_entries;
  written_.roll_back(batch_->written);
  batch_.reset();
  // Later entries take the discarded ones' places in meta.bin: a snapshot taken inside the
  // batch would see them by their place once they were flushed keys.
  if (snapshot_in_batch_.load()) compaction_off_ = true;
}

Error KVStore::refuses_writes() {
  return Error(IoError::custom("the store refuses writes after a failed write",
                               std::make_error_code(std::errc::io_error)));
}

Result<void> KVStore::replay() {
  auto data_size = data_->size();
  if (!data_size) return std::unexpected(std::move(data_size).error());
  data_end_ = *data_size;
  data_written_ = *data_size;
  replayed_data_end_ = *data_size;

  auto meta_size = meta_->size();
  if (!meta_size) return std::unexpected(std::move(meta_size).error());
  if (*meta_size < kKVStoreHeaderSize) {
    return std::unexpected(Error::kv_store_data("invalid meta file, it should contain a header"));
  }
  if (*meta_size > kPositionMask) {
    return std::unexpected(Error::kv_store_data("invalid meta file, too large"));
  }
  std::uint64_t good_end = kKVStoreHeaderSize;
  std::uint64_t count = 0;
  if (open_checkpoint(*meta_size)) {
    // meta.bin is mapped; only the entries behind the checkpoint are walked.
    const auto walked = walk_entries(checkpoint_->meta_end, *meta_size);
    if (!walked) return std::unexpected(Error::data_corrupted());
    good_end = walked->first;
    count = checkpoint_->entries + walked->second;
  } else {
    // meta.bin is read whole into memory (one read; cheaper than mapping it and faulting
    // its pages in), then walked once: find where the clean entries end and check every
    // kind. The table of replayed keys is built from the same bytes when a read first
    // needs it.
    meta_copy_ = std::make_unique_for_overwrite<char[]>(*meta_size);
    const std::span<char> bytes(meta_copy_.get(), *meta_size);
    if (auto ok = meta_->read_exact_at(0, bytes); !ok)
      return std::unexpected(std::move(ok).error());
    replayed_meta_ = meta_copy_.get();
    const auto walked = walk_entries(kKVStoreHeaderSize, *meta_size);
    if (!walked) return std::unexpected(Error::data_corrupted());
    good_end = walked->first;
    count = walked->second;
  }
  replayed_end_ = good_end;
  replayed_entries_ = count;

  meta_end_ = good_end;
  meta_written_ = good_end;
  if (good_end != *meta_size) {
    // Cut the torn last entry off, so that later appends land on a clean end.
    auto ok = meta_->truncate(good_end);
    if (ok && options_.sync_writes) ok = meta_->sync();
    if (!ok) return std::unexpected(std::move(ok).error());
  }
  return {};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> KVStore::walk_entries(
    std::uint64_t from, std::uint64_t end) const {
  const std::span<const char> bytes(replayed_meta_, end);
  std::uint64_t good_end = from;
  std::uint64_t count = 0;
  while (bytes.size() - good_end >= 2) {
    const std::uint64_t next = good_end + kEntryFixedBytes + get_le<std::uint16_t>(bytes, good_end);
    if (next > bytes.size()) break;
    if (get_le<std::uint32_t>(bytes, next - 4) > 1) return std::nullopt;
    good_end = next;
    ++count;
  }
  return std::pair{good_end, count};
}

bool KVStore::open_checkpoint(std::uint64_t meta_size) {
  // The checkpoint only saves work: one that cannot be read is passed over like a damaged one.
  const std::filesystem::path path = dir_ / kCheckpointFileName;
  const auto exists = fs_->exists(path);
  if (!exists || !*exists) return false;
  auto file = fs_->open(path);
  if (!file) return false;
  const auto size = (*file)->size();
  char header[kCheckpointHeaderSize];
  if (!size || *size < sizeof header || !(*file)->read_exact_at(0, header)) return false;
  const std::uint64_t file_size = *size;
  if (get_le<std::uint32_t>(header) != kCheckpointMagic ||
      get_le<std::uint16_t>(header, 4) != kCheckpointVersion ||
      get_le<std::uint64_t>(header, 56) != checkpoint_hash({header, 56}))
    return false;
  Checkpoint checkpoint;
  checkpoint.meta_end = get_le<std::uint64_t>(header, 8);
  const std::uint64_t data_end = get_le<std::uint64_t>(header, 16);
  checkpoint.entries = get_le<std::uint64_t>(header, 24);
  checkpoint.capacity = get_le<std::uint64_t>(header, 32);
  checkpoint.slots_hash = get_le<std::uint64_t>(header, 48);
  if (checkpoint.meta_end < kKVStoreHeaderSize || checkpoint.meta_end > meta_size ||
      data_end > replayed_data_end_ || checkpoint.capacity < 16 ||
      checkpoint.capacity > (std::uint64_t{1} << 40) || !std::has_single_bit(checkpoint.capacity) ||
      file_size != sizeof header + (checkpoint.capacity +
                                    (checkpoint.capacity + kSlotsPerBlock - 1) / kSlotsPerBlock) * 8 ||
      checkpoint.entries > (checkpoint.meta_end - kKVStoreHeaderSize) / kEntryFixedBytes)
    return false;
  // The tail is read rather than taken from the mapping: a page of a fresh mapping costs
  // several reads to fault in, and a search rarely needs these.
  char tail[kCheckpointTailBytes];
  const std::uint64_t tail_from = meta_tail_start(checkpoint.meta_end);
  const std::span<char> tail_bytes(tail, checkpoint.meta_end - tail_from);
  if (!meta_->read_exact_at(tail_from, tail_bytes) ||
      get_le<std::uint64_t>(header, 40) != checkpoint_hash(tail_bytes))
    return false;
  auto view = meta_->view();
  if (!view || (*view)->bytes().size() < meta_size) return false;
  const char* bytes = (*view)->bytes().data();
  meta_view_ = std::move(*view);
  replayed_meta_ = bytes;
  checkpoint_ = checkpoint;
  checkpoint_end_ = checkpoint.meta_end;
  return true;
}

std::shared_ptr<const FileView> KVStore::checkpoint_table() const {
  std::call_once(*table_view_once_, [this] {
    auto file = fs_->open(dir_ / kCheckpointFileName);
    if (!file) return;
    const std::uint64_t blocks = (checkpoint_->capacity + kSlotsPerBlock - 1) / kSlotsPerBlock;
    const std::uint64_t size = kCheckpointHeaderSize + (checkpoint_->capacity + blocks) * 8;
    // The block hashes are read, not taken from the mapping: a search needs a few of them.
    std::string hashes(blocks * 8, '\0');
    const auto file_size = (*file)->size();
    if (!file_size || *file_size != size ||
        !(*file)->read_exact_at(size - hashes.size(), std::span(hashes.data(), hashes.size())) ||
        checkpoint_hash(hashes) != checkpoint_->slots_hash)
      return;
    auto view = (*file)->view();
    if (!view || (*view)->bytes().size() != size) return;
    block_hashes_.resize(blocks);
    for (std::size_t block = 0; block < blocks; ++block)
      block_hashes_[block] = get_le<std::uint64_t>(hashes, block * 8);
    table_file_ = std::move(*file);
    table_view_ = std::move(*view);
  });
  return table_view_;
}

bool KVStore::block_good(std::span<const char> file, std::size_t block) const {
  const std::size_t first = block * kSlotsPerBlock;
  const std::size_t count = std::min<std::size_t>(kSlotsPerBlock, checkpoint_->capacity - first);
  return slots_good(file.subspan(kCheckpointHeaderSize + first * 8, count * 8), block);
}

bool KVStore::slots_good(std::span<const char> bytes, std::size_t block) const {
  if (checkpoint_hash(bytes) != block_hashes_[block]) return false;
  // Every position lies among the checkpoint's entries (a key's bytes are bounded again
  // where they are read).
  for (std::size_t at = 0; at < bytes.size(); at += 8) {
    const std::uint64_t slot = get_le<std::uint64_t>(bytes, at);
    const std::uint64_t position = slot & kPositionMask;
    if (slot != 0 && (position < kKVStoreHeaderSize ||
                      position + kEntryFixedBytes > checkpoint_->meta_end))
      return false;
  }
  return true;
}

bool KVStore::read_block(std::size_t block, std::span<std::uint64_t> slots) const {
  const std::size_t first = block * kSlotsPerBlock;
  const std::size_t count = std::min<std::size_t>(kSlotsPerBlock, checkpoint_->capacity - first);
  char bytes[kSlotsPerBlock * 8];
  const std::span<char> read(bytes, count * 8);
  if (!table_file_->read_exact_at(kCheckpointHeaderSize + first * 8, read)) return false;
  if (!block_checked_[block].load(std::memory_order_acquire)) {
    if (!slots_good(read, block)) return false;
    block_checked_[block].store(true, std::memory_order_release);
  }
  for (std::size_t i = 0; i < count; ++i) slots[i] = get_le<std::uint64_t>(read, i * 8);
  return true;
}

bool KVStore::block_checks(std::size_t block) const {
  if (block_checked_[block].load(std::memory_order_acquire)) return true;
  if (!block_good(checkpoint_view_->bytes(), block)) return false;
  block_checked_[block].store(true, std::memory_order_release);
  return true;
}

void KVStore::fall_back() const {
  std::lock_guard lock(fallback_mutex_);
  if (!table_.load(std::memory_order_acquire)->lazy) return;  // another reader did it
  checkpoint_failed_.store(true);  // the next flush writes a good one
  replayed_slots_ = fill_table({}, kKVStoreHeaderSize, checked_replayed_end());
  tables_[1] = Table{replayed_slots_, false};
  table_.store(&tables_[1], std::memory_order_release);
}

std::uint64_t KVStore::checked_replayed_end() const {
  const auto walked = walk_entries(kKVStoreHeaderSize, replayed_end_);
  return walked ? walked->first : kKVStoreHeaderSize;
}

std::string_view KVStore::entry_key(std::uint64_t position) const {
  const std::span<const char> bytes(replayed_meta_, replayed_end_);
  const std::size_t length = get_le<std::uint16_t>(bytes, position);
  // Bounded by the replayed bytes: a position from a checkpoint is only as good as its file.
  const std::size_t room = replayed_end_ - position - kEntryFixedBytes;
  return {bytes.data() + position + 2, std::min(length, room)};
}

KVStore::MetaValue KVStore::entry_value(std::uint64_t position) const {
  const std::span<const char> bytes(replayed_meta_, replayed_end_);
  const std::uint64_t tail = position + 2 + entry_key(position).size();
  return MetaValue{0, get_le<std::uint64_t>(bytes, tail), get_le<std::uint32_t>(bytes, tail + 8) == 1,
                   position};
}

void KVStore::build_replayed_index() const {
  // From the checkpoint: its table, used in place where nothing was written behind it (each
  // block of slots checked when a read first reaches it), else copied and the entries behind
  // it put in. When it does not check, meta.bin is walked from its header (its bytes below
  // the checkpoint's end were taken on trust) and the table built from it.
  if (checkpoint_) {
    if (auto view = checkpoint_table()) {
      const std::span<const char> file = view->bytes();
      const std::size_t blocks = (checkpoint_->capacity + kSlotsPerBlock - 1) / kSlotsPerBlock;
      const char* raw = file.data() + kCheckpointHeaderSize;
      if (replayed_entries_ == checkpoint_->entries && std::endian::native == std::endian::little &&
          reinterpret_cast<std::uintptr_t>(raw) % alignof(std::uint64_t) == 0) {
        block_checked_ = std::make_unique<std::atomic<bool>[]>(blocks);
        checkpoint_view_ = std::move(view);
        tables_[0] = Table{{reinterpret_cast<const std::uint64_t*>(raw), checkpoint_->capacity}, true};
        table_.store(&tables_[0], std::memory_order_release);
        return;
      }
      bool good = true;
      for (std::size_t block = 0; good && block < blocks; ++block) good = block_good(file, block);
      // The table stays at most three quarters full with the entries behind the checkpoint,
      // else it is built anew at a larger size.
      if (good && checkpoint_capacity_for(replayed_entries_) <= checkpoint_->capacity) {
        std::vector<std::uint64_t> slots(checkpoint_->capacity);
        for (std::size_t i = 0; i < slots.size(); ++i)
          slots[i] = get_le<std::uint64_t>(file, kCheckpointHeaderSize + i * 8);
        publish(fill_table(std::move(slots), checkpoint_->meta_end, replayed_end_));
        return;
      }
    }
    checkpoint_failed_.store(true);
    publish(fill_table({}, kKVStoreHeaderSize, checked_replayed_end()));
    return;
  }
  publish(fill_table({}, kKVStoreHeaderSize, replayed_end_));
}

void KVStore::publish(std::vector<std::uint64_t> slots) const {
  replayed_slots_ = std::move(slots);
  tables_[0] = Table{replayed_slots_, false};
  table_.store(&tables_[0], std::memory_order_release);
}

std::vector<std::uint64_t> KVStore::fill_table(std::vector<std::uint64_t> slots,
                                               std::uint64_t first_entry, std::uint64_t end) const {
  const std::size_t capacity =
      slots.empty() ? std::bit_ceil(std::max<std::size_t>(16, replayed_entries_ * 2)) : slots.size();
  const std::size_t mask = capacity - 1;
  if (slots.empty()) slots.assign(capacity, 0);
  const auto insert = [&](std::uint64_t entry, std::uint64_t hash, std::string_view key,
                          bool is_delete) {
    const std::uint64_t tag = hash >> kPositionBits;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots[i];
      if (slot == 0) {
        // A delete of a key the table does not hold changes nothing.
        if (!is_delete) slots[i] = (tag << kPositionBits) | entry;
        return;
      }
      if ((slot >> kPositionBits) == tag && entry_key(slot & kPositionMask) == key) {
        slots[i] = (tag << kPositionBits) | entry;
        return;
      }
    }
  };
  // Entries go in in batches: the slots of a batch are fetched from memory together (the
  // table is much larger than a cache), then filled in file order.
  constexpr std::size_t kBatch = 16;
  struct Pending {
    std::uint64_t entry;
    std::uint64_t hash;
    std::string_view key;
    bool is_delete;
  };
  Pending batch[kBatch];
  std::size_t pending = 0;
  for (std::uint64_t position = first_entry; position < end;) {
    const std::string_view key = entry_key(position);
    const MetaValue value = entry_value(position);
    const std::uint64_t entry = position;
    position += kEntryFixedBytes + key.size();
    // An entry whose record lies outside data.bin can never be read (its record was lost
    // with a crash while writes were not synced); the key keeps its older value.
    if (!value.is_delete &&
        (value.offset < kKVStoreHeaderSize || value.offset > replayed_data_end_ ||
         replayed_data_end_ - value.offset < 8)) {
      continue;
    }
    const std::uint64_t hash = kv_key_hash(key);
    __builtin_prefetch(&slots[hash & mask], 1);
    batch[pending++] = Pending{entry, hash, key, value.is_delete};
    if (pending == kBatch) {
      for (const Pending& p : batch) insert(p.entry, p.hash, p.key, p.is_delete);
      pending = 0;
    }
  }
  for (std::size_t k = 0; k < pending; ++k) {
    insert(batch[k].entry, batch[k].hash, batch[k].key, batch[k].is_delete);
  }
  return slots;
}

const KVStore::Table& KVStore::replayed_table() const {
  std::call_once(*replayed_once_, [this] { build_replayed_index(); });
  return *table_.load(std::memory_order_acquire);
}

std::span<const std::uint64_t> KVStore::replayed_slots() const {
  const Table* table = &replayed_table();
  if (table->lazy) {
    const std::size_t blocks = (table->slots.size() + kSlotsPerBlock - 1) / kSlotsPerBlock;
    for (std::size_t block = 0; block < blocks; ++block) {
      if (!block_checks(block)) {
        fall_back();
        return table_.load(std::memory_order_acquire)->slots;
      }
    }
  }
  return table->slots;
}

std::pair<std::string_view, KVStore::MetaValue> KVStore::read_entry(std::uint64_t position,
                                                                     EntryCopy& copy) const {
  // An entry lies below replayed_end_ (positions from a checkpoint were checked to).
  const std::uint64_t left = replayed_end_ - position;
  std::span<const char> bytes;
  if (warmth_[kWarmMeta].cold(position, position + std::min<std::uint64_t>(left, sizeof copy.small))) {
    const std::span<char> first(copy.small, std::min<std::uint64_t>(left, sizeof copy.small));
    if (meta_->read_exact_at(position, first)) {
      bytes = first;
      const std::uint64_t length = get_le<std::uint16_t>(bytes);
      const std::uint64_t whole = std::min(left, kEntryFixedBytes + length);
      if (whole > bytes.size()) {
        copy.large.resize(whole);
        bytes = meta_->read_exact_at(position, std::span(copy.large.data(), whole))
                    ? std::span<const char>(copy.large)
                    : std::span<const char>();
      }
    }
  }
  if (bytes.empty()) return {entry_key(position), entry_value(position)};
  // As entry_key and entry_value read them, from the copy.
  const std::size_t length = get_le<std::uint16_t>(bytes);
  const std::size_t key_size = std::min<std::size_t>(length, left - kEntryFixedBytes);
  const std::string_view key(bytes.data() + 2, key_size);
  return {key, MetaValue{0, get_le<std::uint64_t>(bytes, 2 + key_size),
                         get_le<std::uint32_t>(bytes, 10 + key_size) == 1, position}};
}

std::optional<KVStore::MetaValue> KVStore::find_replayed(std::string_view key) const {
  return find_replayed(key, kv_key_hash(key));
}

std::optional<KVStore::MetaValue> KVStore::find_replayed(std::string_view key,
                                                         std::uint64_t hash) const {
  const std::uint64_t tag = hash >> kPositionBits;
  EntryCopy copy;
  std::uint64_t read_slots[kSlotsPerBlock];
  std::size_t read_block_index = SIZE_MAX;  // the block read_slots holds
  for (;;) {
    const Table& table = replayed_table();
    const std::span<const std::uint64_t> slots = table.slots;
    const std::size_t mask = slots.size() - 1;
    bool fell_back = false;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      std::uint64_t slot;
      const std::size_t block = i / kSlotsPerBlock;
      const std::uint64_t block_at = kCheckpointHeaderSize + block * kSlotsPerBlock * 8;
      const std::uint64_t block_end =
          kCheckpointHeaderSize + std::min<std::uint64_t>((block + 1) * kSlotsPerBlock, mask + 1) * 8;
      if (table.lazy && warmth_[kWarmTable].cold(block_at, block_end)) {
        if (block != read_block_index && !read_block(block, read_slots)) {
          fall_back();
          fell_back = true;
          break;
        }
        read_block_index = block;
        slot = read_slots[i % kSlotsPerBlock];
      } else {
        if (table.lazy && !block_checks(block)) {
          fall_back();
          fell_back = true;
          break;
        }
        slot = slots[i];
      }
      if (slot == 0) return std::nullopt;
      if ((slot >> kPositionBits) == tag) {
        const auto [entry, value] = read_entry(slot & kPositionMask, copy);
        if (entry == key) return value;
      }
    }
    if (!fell_back) return std::nullopt;
  }
}

std::optional<KVStore::MetaValue> KVStore::lookup(std::string_view key,
                                                  std::optional<KVStoreSnapshot> snapshot,
                                                  std::uint64_t flushed_limit) const {
  const std::uint64_t hash = kv_key_hash(key);  // one hash for the three tables
  if (auto id = written_.find(key, hash)) {
    if (auto meta = visible(*id, snapshot)) return meta;
  }
  if (auto meta = find_flushed(key, hash, flushed_limit)) return meta;
  // A snapshot taken before the entries replayed now were written (before meta.bin held any
  // entry: adopt_checkpoint) sees none of them.
  if (flushed_limit < replayed_end_) return std::nullopt;
  // Nothing written since the open is visible: the replayed state, at version 0.
  return find_replayed(key, hash);
}

Result<void> KVStore::put(std::string_view key, std::string_view value) {
  if (key.size() > kMaxKeyLength) return std::unexpected(invalid_input("key is too huge"));
  if (value.size() > kMaxValueLength) return std::unexpected(invalid_input("value too large"));
  if (broken_) return std::unexpected(refuses_writes());

  const std::uint64_t offset = data_end_;
  const std::uint64_t record_size = 8 + value.size();
  if (writes_behind()) {
    append_value_record(data_pending_, value);
  } else {
    std::string& record = record_;  // reused: no allocation per put
    record.clear();
    append_value_record(record, value);
    // A record that fails half-way is never referenced; the next put writes over it.
    if (auto ok = data_->write_at(offset, record); !ok) return ok;
    if (options_.sync_writes) {
      if (auto ok = data_->sync(); !ok) {
        broken_ = true;
        return ok;
      }
    }
    // A huge value's buffer is not kept for the puts after it.
    if (record.capacity() > (std::size_t{1} << 20)) std::string().swap(record_);
  }

  const std::uint64_t position = meta_end_;
  if (auto ok = append_entry(key, offset, 0); !ok) return ok;
  data_end_ += record_size;

  std::uint64_t version = next_version_.fetch_add(1);
  written_.add(key, WrittenKeys::Version{version, offset, position, false});
  return {};
}

Result<void> KVStore::append_entry(std::string_view key, std::uint64_t offset, std::uint32_t kind) {
  if (writes_behind()) {
    append_key_entry(meta_pending_, key, offset, kind);
    meta_end_ += kEntryFixedBytes + key.size();
    ++appended_entries_;
    unsynced_ = true;
    return {};
  }
  std::string entry;
  entry.reserve(kEntryFixedBytes + key.size());
  append_key_entry(entry, key, offset, kind);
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
  ++appended_entries_;
  if (!options_.sync_writes) unsynced_ = true;
  return {};
}

Result<void> KVStore::write_pending() {
  VIMO_TRY(write_buffers());
  compact_when_large();
  return {};
}

void KVStore::compact_when_large() {
  // Entries written (synced or not) read back the same through the file; a power cut that
  // takes them takes this process, and the table with it, as well.
  constexpr std::size_t kCompactedKeys = 2048;
  if (written_.key_count() >= kCompactedKeys) compact_written();
}

Result<void> KVStore::write_buffers() {
  if (data_pending_.empty() && meta_pending_.empty()) return {};
  if (batch_) return {};  // an open batch reaches the files when it is committed
  if (broken_) return std::unexpected(refuses_writes());
  // The values first: no entry reaches meta.bin before the record it points to.
  if (!data_pending_.empty()) {
    if (auto ok = data_->write_at(data_written_, data_pending_); !ok) {
      broken_ = true;
      return ok;
    }
    data_written_ += data_pending_.size();
    data_pending_.clear();
  }
  if (auto ok = meta_->write_at(meta_written_, meta_pending_); !ok) {
    broken_ = true;
    // No torn entries behind the clean end.
    (void)meta_->truncate(meta_written_);
    return ok;
  }
  meta_written_ += meta_pending_.size();
  meta_pending_.clear();
  // A burst of huge values does not keep its buffers.
  constexpr std::size_t kKeptCapacity = std::size_t{4} << 20;
  if (data_pending_.capacity() > kKeptCapacity) std::string().swap(data_pending_);
  if (meta_pending_.capacity() > kKeptCapacity) std::string().swap(meta_pending_);
  return {};
}

Result<void> KVStore::sync() {
  VIMO_TRY(write_buffers());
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
  if (broken_) return std::unexpected(refuses_writes());
  const auto newest = lookup(key, std::nullopt, kNoLimit);
  if (!newest || newest->is_delete) return {};
  const std::uint64_t position = meta_end_;
  if (auto ok = append_entry(key, 0, 1); !ok) return ok;
  written_.add(key, WrittenKeys::Version{next_version_.fetch_add(1), 0, position, true});
  return {};
}

std::optional<KVStore::MetaValue> KVStore::visible(std::uint32_t id,
                                                   std::optional<KVStoreSnapshot> snapshot) const {
  const auto version =
      written_.visible(id, snapshot ? std::optional(snapshot->version) : std::nullopt);
  if (!version) return std::nullopt;
  return MetaValue{version->version, version->offset, version->is_delete, version->position};
}

Result<std::optional<std::string>> KVStore::get(std::string_view key,
                                                std::optional<KVStoreSnapshot> snapshot) const {
  if (snapshot) {
    if (auto ok = check_snapshot(*snapshot); !ok) return std::unexpected(std::move(ok).error());
  }
  if (key.size() > kMaxKeyLength) return std::unexpected(invalid_input("key is too huge"));
  const auto meta = lookup(key, snapshot, flushed_limit(snapshot));
  if (!meta || meta->is_delete) return std::nullopt;
  auto value = read_record(meta->offset);
  if (!value) return std::unexpected(std::move(value).error());
  return std::optional<std::string>(std::move(*value));
}

bool KVStore::contains(std::string_view key) const {
  const auto meta = lookup(key, std::nullopt, kNoLimit);
  return meta && !meta->is_delete;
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
  if (batch_) snapshot_in_batch_.store(true);
  std::lock_guard lock(snapshots_mutex_);
  snapshots_.emplace(snapshot.id, SnapshotState{snapshot, meta_end_});
  return snapshot;
}

std::uint64_t KVStore::flushed_limit(const std::optional<KVStoreSnapshot>& snapshot) const {
  if (!snapshot) return kNoLimit;
  std::lock_guard lock(snapshots_mutex_);
  const auto it = snapshots_.find(snapshot->id);
  return it == snapshots_.end() ? 0 : it->second.meta_end;
}

Result<void> KVStore::check_snapshot(const KVStoreSnapshot& snapshot) const {
  std::lock_guard lock(snapshots_mutex_);
  if (!snapshots_.contains(snapshot.id)) return std::unexpected(Error::SnapshotNotFound{snapshot});
  return {};
}

const FileView* KVStore::replayed_data() const {
  std::call_once(*data_view_once_, [this] {
    auto view = data_->view();
    if (view && (*view)->bytes().size() >= replayed_data_end_) data_view_ = std::move(*view);
  });
  return data_view_.get();
}

Result<std::string> KVStore::read_record(std::uint64_t offset) const {
  if (!data_pending_.empty() && offset >= data_written_) {
    // Still in write-behind's buffer, where records lie whole.
    const std::string_view pending(data_pending_);
    const std::uint64_t at = offset - data_written_;
    if (at > pending.size() || pending.size() - at < 8) return std::unexpected(unexpected_eof());
    if (get_le<std::uint32_t>(pending, at) != kValueRecordMagic)
      return std::unexpected(Error::data_corrupted());
    const std::uint32_t length = get_le<std::uint32_t>(pending, at + 4);
    if (pending.size() - at - 8 < length) return std::unexpected(unexpected_eof());
    return std::string(pending.substr(at + 8, length));
  }
  // Through the mapping unless the warm-up is yet to touch the record (the positioned
  // read below then serves it).
  if (offset < replayed_data_end_ &&
      !warmth_[kWarmData].cold(offset, std::min(offset + 8, replayed_data_end_))) {
    if (const FileView* view = replayed_data()) {
      // A record written before the open lies whole below data.bin's size then.
      const std::span<const char> bytes = view->bytes().first(replayed_data_end_);
      const std::uint64_t left = bytes.size() - offset;
      if (left >= 4 && get_le<std::uint32_t>(bytes, offset) != kValueRecordMagic)
        return std::unexpected(Error::data_corrupted());
      if (left < 8) return std::unexpected(unexpected_eof());
      const std::uint32_t length = get_le<std::uint32_t>(bytes, offset + 4);
      if (left - 8 < length) return std::unexpected(unexpected_eof());
      if (!warmth_[kWarmData].cold(offset + 8, offset + 8 + length))
        return std::string(bytes.data() + offset + 8, length);
    }
  }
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

Result<void> KVStore::write_checkpoint() {
  if (broken_ || unsynced_ || pending_bytes() != 0 || batch_) return {};
  if (meta_end_ <= kKVStoreHeaderSize) return {};
  // Worth it when there is none, or an eighth of meta.bin lies behind the one there is.
  (void)replayed_slots();  // finds a checkpoint that does not check
  if (checkpoint_end_ != 0 && !checkpoint_failed_.load() &&
      (meta_end_ - checkpoint_end_) * 8 < meta_end_ - kKVStoreHeaderSize)
    return {};
  // The table holds the newest effective entry of every key, at most three quarters full
  // (a probe compares tags within a cache line or two; half full would double a large
  // load's table, built while the stores still hold their key tables). Its slots go
  // straight in, as each key is found: the capacity comes from a bound of the live keys
  // (every replayed key and every entry written since), which a load of new keys meets.
  const std::span<const std::uint64_t> replayed = replayed_slots();
  const std::uint64_t bound = static_cast<std::uint64_t>(std::ranges::count_if(
                                  replayed, [](std::uint64_t slot) { return slot != 0; })) +
                              appended_entries_;
  const std::size_t capacity =
      std::bit_ceil(std::max<std::size_t>(16, checkpoint_capacity_for(bound)));
  const std::size_t mask = capacity - 1;
  const std::size_t blocks = (capacity + kSlotsPerBlock - 1) / kSlotsPerBlock;
  // In pages of their own: a table of a few MiB that lives for this call.
  ZeroedPages mapped(capacity * 8);
  const std::span<std::uint64_t> table(reinterpret_cast<std::uint64_t*>(mapped.data()), capacity);
  // Slots go in in batches: the slots of a batch are fetched from memory together (the
  // table is much larger than a cache), then filled in order.
  constexpr std::size_t kBatch = 16;
  std::pair<std::uint64_t, std::uint64_t> batch[kBatch];  // position, hash
  std::size_t pending = 0;
  const auto drain = [&] {
    for (std::size_t k = 0; k < pending; ++k) {
      const auto [position, hash] = batch[k];
      std::size_t i = hash & mask;
      while (table[i] != 0) i = (i + 1) & mask;
      table[i] = ((hash >> kPositionBits) << kPositionBits) | position;
    }
    pending = 0;
  };
  const auto place = [&](std::uint64_t position, std::uint64_t hash) {
    __builtin_prefetch(&table[hash & mask], 1);
    batch[pending++] = {position, hash};
    if (pending == kBatch) drain();
  };
  // Replayed keys nothing was written to since, then the flushed keys, then the keys
  // written since the last compaction.
  for (const std::uint64_t slot : replayed) {
    if (slot == 0) continue;
    const std::string_view key = entry_key(slot & kPositionMask);
    if (!written_.find(key) && !find_flushed(key, kNoLimit))
      place(slot & kPositionMask, kv_key_hash(key));
  }
  // The flushed keys' entries are read rather than taken from the mapping, which would
  // then hold every page of them in the process. An entry is the newest of its key unless
  // the key was written again since (only when flushed keys share a key, or keys are
  // written since the last compaction, is that looked up).
  if (flushed_end_ != 0) {
    const bool check_flushed = !flushed_distinct_;
    const bool check_written = written_.key_count() != 0;
    VIMO_TRY(read_entries(replayed_end_, flushed_end_,
                          [&](std::uint64_t position, std::string_view key, bool is_delete) {
                            if (is_delete || (check_written && written_.find(key))) return;
                            const std::uint64_t hash = kv_key_hash(key);
                            if (!check_flushed || !newer_flushed(key, hash, position))
                              place(position, hash);
                          }));
  }
  for (std::uint32_t id = 0; id < written_.key_count(); ++id) {
    const auto newest = written_.visible(id, std::nullopt);
    if (newest && !newest->is_delete) place(newest->position, kv_key_hash(written_.key(id)));
  }
  drain();
  // The slots in the file's byte order.
  if constexpr (std::endian::native != std::endian::little) {
    for (std::uint64_t& slot : table) slot = std::byteswap(slot);
  }
  const std::string_view slot_bytes(reinterpret_cast<const char*>(table.data()), capacity * 8);
  // meta.bin's bytes below its end: what was replayed, then what was written since.
  std::string tail(static_cast<std::size_t>(
                       std::min<std::uint64_t>(kCheckpointTailBytes, meta_end_ - kKVStoreHeaderSize)),
                   '\0');
  VIMO_TRY(meta_->read_exact_at(meta_end_ - tail.size(), tail));
  std::string header;
  put_le<std::uint32_t>(header, kCheckpointMagic);
  put_le<std::uint16_t>(header, kCheckpointVersion);
  put_le<std::uint16_t>(header, 0);
  put_le<std::uint64_t>(header, meta_end_);
  put_le<std::uint64_t>(header, data_end_);
  put_le<std::uint64_t>(header, replayed_entries_ + appended_entries_);
  put_le<std::uint64_t>(header, capacity);
  put_le<std::uint64_t>(header, checkpoint_hash(tail));
  std::string block_hashes;
  block_hashes.reserve(blocks * 8);
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::size_t first = block * kSlotsPerBlock;
    const std::size_t count = std::min<std::size_t>(kSlotsPerBlock, capacity - first);
    put_le<std::uint64_t>(block_hashes, checkpoint_hash(slot_bytes.substr(first * 8, count * 8)));
  }
  put_le<std::uint64_t>(header, checkpoint_hash(block_hashes));
  put_le<std::uint64_t>(header, checkpoint_hash(header));
  // Written as it lies in memory: header, slots, block hashes.
  const std::string_view pieces[] = {header, slot_bytes, block_hashes};
  VIMO_TRY(fs_->write_file_atomically(dir_ / kCheckpointFileName, pieces));
  checkpoint_end_ = meta_end_;
  checkpoint_failed_.store(false);
  if (snapshots_allow_adopting()) {
    const Checkpoint written{meta_end_, replayed_entries_ + appended_entries_, capacity,
                             checkpoint_hash(block_hashes)};
    mapped.release();
    adopt_checkpoint(written);
  }
  return {};
}

bool KVStore::snapshots_allow_adopting() const {
  // Once adopted, every entry below meta.bin's end reads as replayed, which every snapshot
  // sees. That is what a snapshot that saw every version handed out reads anyway; one taken
  // before meta.bin held any entry reads nothing replayed (lookup); any other would see
  // versions it did not, so the keys stay as they are while it is there.
  if (compaction_off_) return false;
  const std::uint64_t newest = next_version_.load() - 1;
  std::lock_guard lock(snapshots_mutex_);
  return std::ranges::all_of(snapshots_, [&](const auto& entry) {
    return entry.second.snapshot.version == newest || entry.second.meta_end == kKVStoreHeaderSize;
  });
}

void KVStore::adopt_checkpoint(const Checkpoint& checkpoint) {
  // meta.bin mapped as far as the checkpoint covers it, as an open from it maps it.
  auto view = meta_->view();
  if (!view || (*view)->bytes().size() < checkpoint.meta_end) return;
  // The warm-up pass reads the mappings that are about to go: stopped first. What it had
  // planned no longer applies (reads go through the new mappings).
  warm_up_.reset();
  for (WarmMark& mark : warmth_) mark.plan(0);
  meta_view_ = std::move(*view);
  replayed_meta_ = meta_view_->bytes().data();
  meta_copy_.reset();
  replayed_end_ = checkpoint.meta_end;
  replayed_entries_ = checkpoint.entries;
  appended_entries_ = 0;
  replayed_data_end_ = data_end_;
  checkpoint_ = checkpoint;
  // The table of replayed keys is taken from the checkpoint by the next read that needs it.
  replayed_once_ = std::make_unique<std::once_flag>();
  table_view_once_ = std::make_unique<std::once_flag>();
  data_view_once_ = std::make_unique<std::once_flag>();
  table_.store(nullptr, std::memory_order_release);
  tables_[0] = tables_[1] = Table{};
  std::vector<std::uint64_t>().swap(replayed_slots_);
  checkpoint_view_.reset();
  block_checked_.reset();
  table_view_.reset();
  table_file_.reset();
  std::vector<std::uint64_t>().swap(block_hashes_);
  data_view_.reset();
  // What the files hold no longer needs a copy in memory.
  flushed_slots_ = FlushedSlots();
  flushed_distinct_ = true;
  flushed_entries_ = 0;
  flushed_end_ = 0;
  flushed_view_.reset();
  written_ = WrittenKeys();
}

std::string_view KVStore::flushed_key(std::uint64_t position) const {
  const std::span<const char> bytes = flushed_view_->bytes();
  return {bytes.data() + position + 2, get_le<std::uint16_t>(bytes, position)};
}

KVStore::MetaValue KVStore::flushed_value(std::uint64_t position) const {
  const std::span<const char> bytes = flushed_view_->bytes();
  const std::uint64_t tail = position + 2 + get_le<std::uint16_t>(bytes, position);
  return MetaValue{0, get_le<std::uint64_t>(bytes, tail), get_le<std::uint32_t>(bytes, tail + 8) == 1,
                   position};
}

std::optional<KVStore::MetaValue> KVStore::find_flushed(std::string_view key,
                                                        std::uint64_t limit) const {
  if (flushed_entries_ == 0) return std::nullopt;
  return find_flushed(key, kv_key_hash(key), limit);
}

std::optional<KVStore::MetaValue> KVStore::find_flushed(std::string_view key, std::uint64_t hash,
                                                        std::uint64_t limit) const {
  if (flushed_entries_ == 0) return std::nullopt;
  const std::uint64_t tag = flushed_tag(hash);
  // Every entry of the key lies in the run of slots from its home to the next free one.
  std::uint64_t best = 0;
  for (std::size_t i = flushed_slots_.home(hash);; i = flushed_slots_.next(i)) {
    const std::uint64_t slot = flushed_slots_[i];
    if (slot == 0) break;
    const std::uint64_t position = slot & kFlushedPositionMask;
    if ((slot >> kFlushedPositionBits) == tag && position > best && position < limit &&
        flushed_key(position) == key)
      best = position;
  }
  if (best == 0) return std::nullopt;
  return flushed_value(best);
}

bool KVStore::newer_flushed(std::string_view key, std::uint64_t hash,
                            std::uint64_t position) const {
  const std::uint64_t tag = flushed_tag(hash);
  for (std::size_t i = flushed_slots_.home(hash);; i = flushed_slots_.next(i)) {
    const std::uint64_t slot = flushed_slots_[i];
    if (slot == 0) return false;
    if ((slot >> kFlushedPositionBits) == tag && (slot & kFlushedPositionMask) > position &&
        flushed_key_is(slot & kFlushedPositionMask, key))
      return true;
  }
}

bool KVStore::flushed_key_is(std::uint64_t position, std::string_view key) const {
  if (const auto same = read_key_is(position, key)) return *same;
  return flushed_key(position) == key;
}

std::optional<bool> KVStore::read_key_is(std::uint64_t position, std::string_view key) const {
  char small[2 + 256];
  std::string large;
  std::span<char> bytes(small, 2 + key.size());
  if (key.size() > 256) {
    large.resize(2 + key.size());
    bytes = std::span<char>(large);
  }
  // A shorter key's entry may end before these bytes do, even at the end of the file.
  if (!meta_->read_exact_at(position, bytes)) return std::nullopt;
  return get_le<std::uint16_t>(bytes, 0) == key.size() &&
         std::string_view(bytes.data() + 2, key.size()) == key;
}

Result<void> KVStore::read_entries(
    std::uint64_t from, std::uint64_t to,
    const std::function<void(std::uint64_t, std::string_view, bool)>& fn) const {
  // Room for the largest entry; a chunk ends at the last entry it holds whole.
  constexpr std::size_t kChunk = std::size_t{256} << 10;
  static_assert(kChunk >= kEntryFixedBytes + kMaxKeyLength);
  auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  while (from < to) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - from));
    const std::span<char> bytes(buffer.get(), size);
    VIMO_TRY(meta_->read_exact_at(from, bytes));
    std::size_t at = 0;
    while (size - at >= 2) {
      const std::size_t length = get_le<std::uint16_t>(bytes, at);
      if (size - at < kEntryFixedBytes + length) break;
      fn(from + at, std::string_view(bytes.data() + at + 2, length),
         get_le<std::uint32_t>(bytes, at + kEntryFixedBytes + length - 4) == 1);
      at += kEntryFixedBytes + length;
    }
    // The store wrote these entries itself: one that does not fit a chunk is damage.
    if (at == 0) return std::unexpected(Error::data_corrupted());
    from += at;
  }
  return {};
}

void KVStore::compact_written() {
  if (compaction_off_ || broken_ || batch_ || pending_bytes() != 0 || written_.key_count() == 0 ||
      meta_end_ > kFlushedPositionMask)
    return;
  auto view = meta_->view();
  if (!view || (*view)->bytes().size() < meta_end_) return;
  // The table stays at most 85% full (a search compares 16-bit tags in a run of slots, and
  // reaches meta.bin only on a match): when it must grow, every flushed entry goes into a new
  // one 60% full, else those written since the last compaction join it (taken out again,
  // newest first, should meta.bin not read).
  const std::uint64_t entries = appended_entries_;
  const bool grow = entries * 20 > flushed_slots_.size() * 17;
  FlushedSlots grown;
  if (grow) grown = FlushedSlots(std::max<std::uint64_t>(16, entries * 5 / 3));
  FlushedSlots& slots = grow ? grown : flushed_slots_;
  std::vector<std::size_t> filled;
  // Every entry of a key lies in the run of slots from its home on: one with the same tag
  // there and the same bytes is the key written twice (rare for a load of new keys). Its
  // bytes are read by a positioned read, so that no page of the mapping is touched; one
  // that does not read counts as the same key.
  bool distinct = grow || flushed_distinct_;
  const auto insert = [&](std::uint64_t position, std::string_view key) {
    const std::uint64_t hash = kv_key_hash(key);
    const std::uint64_t tag = flushed_tag(hash);
    std::size_t i = slots.home(hash);
    for (std::uint64_t slot; (slot = slots[i]) != 0; i = slots.next(i)) {
      if (distinct && (slot >> kFlushedPositionBits) == tag)
        distinct = !read_key_is(slot & kFlushedPositionMask, key).value_or(true);
    }
    slots.set(i, (tag << kFlushedPositionBits) | position);
    if (!grow) filled.push_back(i);
  };
  Result<void> read;
  if (!grow && written_.version_count() == entries - flushed_entries_) {
    // The entries since the last compaction are the written versions, keys and positions
    // in memory: no need to read them back.
    written_.for_each_version(insert);
  } else {
    read = read_entries(
        grow ? replayed_end_ : flushed_end_, meta_end_,
        [&](std::uint64_t position, std::string_view key, bool) { insert(position, key); });
  }
  if (!read) {
    for (auto i = filled.rbegin(); i != filled.rend(); ++i) slots.set(*i, 0);
    return;
  }
  if (grow) flushed_slots_ = std::move(grown);
  flushed_distinct_ = distinct;
  flushed_entries_ = entries;
  flushed_end_ = meta_end_;
  flushed_view_ = std::move(*view);
  // The next keys will likely be as many: their table is sized for them at once.
  const std::size_t written_keys = written_.key_count();
  written_ = WrittenKeys();
  written_.expect_keys(written_keys);
}

Result<void> KVStore::for_each_key(std::optional<KVStoreSnapshot> snapshot,
                                   const std::function<bool(std::string_view)>& fn) const {
  if (snapshot) {
    if (auto ok = check_snapshot(*snapshot); !ok) return ok;
  }
  const std::uint64_t limit = flushed_limit(snapshot);
  // Replayed keys first (with what was written to them since), then the flushed keys, then
  // the keys new since the last compaction.
  const std::span<const std::uint64_t> replayed =
      limit < replayed_end_ ? std::span<const std::uint64_t>() : replayed_slots();
  for (const std::uint64_t slot : replayed) {
    if (slot == 0) continue;
    const std::string_view key = entry_key(slot & kPositionMask);
    std::optional<MetaValue> newer;
    if (auto id = written_.find(key)) newer = visible(*id, snapshot);
    if (!newer) newer = find_flushed(key, limit);
    const MetaValue meta = newer ? *newer : entry_value(slot & kPositionMask);
    if (!meta.is_delete && !fn(key)) return {};
  }
  for (std::size_t i = 0; i < flushed_slots_.size(); ++i) {
    const std::uint64_t slot = flushed_slots_[i];
    if (slot == 0) continue;
    const std::string_view key = flushed_key(slot & kFlushedPositionMask);
    // A key is listed once, at its newest entry the snapshot sees.
    const auto newest = find_flushed(key, limit);
    if (!newest || newest->position != (slot & kFlushedPositionMask) || find_replayed(key))
      continue;
    std::optional<MetaValue> newer;
    if (auto id = written_.find(key)) newer = visible(*id, snapshot);
    const MetaValue meta = newer ? *newer : *newest;
    if (!meta.is_delete && !fn(key)) return {};
  }
  for (std::uint32_t id = 0; id < written_.key_count(); ++id) {
    const std::string_view key = written_.key(id);
    // A key with a flushed entry was listed with it (when the snapshot sees none, it sees
    // none of the newer versions either).
    if (find_replayed(key) || find_flushed(key, kNoLimit)) continue;
    const auto meta = visible(id, snapshot);
    if (!meta || meta->is_delete) continue;
    if (!fn(key)) break;
  }
  return {};
}

std::size_t KVStore::key_count() const {
  std::size_t count = 0;
  (void)for_each_key(std::nullopt, [&](std::string_view) {
    ++count;
    return true;
  });
  return count;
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
