// KVStore: an append-only map of bytes to bytes in one directory, with versioned snapshots.
//
// Files: `.lock` (locked exclusively while the store lives), `data.bin` (a 1024-byte header,
// then value records) and `meta.bin` (a 1024-byte header, then key entries). Every put
// appends one value record and one key entry; nothing is rewritten.
//
// The key index. Opening reads `meta.bin` into memory whole and walks its entries once to
// find the clean end and check every entry's kind; nothing is allocated per key. The keys
// written before the open (replayed keys, at version 0) are found through an
// open-addressing table of entry positions, built on the first read that needs it and read
// in place from those bytes: per key only the position of its newest effective entry, so a
// key's bytes are never copied. Keys written after the open keep their versions in memory,
// compactly (WrittenKeys: the key's bytes once, 32 bytes a version, no allocation per key).
// Each put takes the next version; a snapshot names the last version handed out, and a read
// through it sees the newest value at or before that version.
//
// Flushed keys. Once the files hold every entry written since the open (written is enough:
// reads take them back through the file, and a power cut that takes unsynced entries takes
// this process and its tables with them), at the owner's flush or once they are many at
// write_pending or commit_batch, compact_written() moves those keys out of WrittenKeys into
// a table of entry positions, one 6-byte slot per entry (a key written twice has two),
// whose keys are compared in place in a mapping of meta.bin; so what a long load keeps in
// memory per key is a slot or two, not its versions. Entries are appended in the order their
// versions rise, so a snapshot sees a flushed entry when it lies below the end meta.bin had
// when the snapshot was taken; a store where that cannot hold (a snapshot taken inside a batch
// that was then discarded, whose entries' places later puts take) no longer compacts.
//
// The key-table checkpoint, `meta.table` beside meta.bin (an addition: a store without one,
// or with one that does not check, opens by walking meta.bin as before). It holds the table
// of replayed keys as it stood after a sync, for the entries of meta.bin below `meta_end`,
// so that opening reads neither meta.bin whole nor walks it: meta.bin is mapped, only the
// entries behind `meta_end` are walked, and reads take the table from the file instead of
// building it, checking each block of slots when they first reach it. Layout (little-endian, 64-byte header):
//   u32 magic "KTBL", u16 version 1, u16 0,
//   u64 meta_end (a clean end of meta.bin), u64 data_end (data.bin's size then),
//   u64 entries (the key entries below meta_end), u64 capacity (slots, a power of two),
//   u64 hash of meta.bin's last min(4096, meta_end - 1024) bytes below meta_end,
//   u64 hash of the block hashes, u64 hash of the 56 bytes before it,
//   then `capacity` u64 slots as the table holds them (see replayed_slots_), then per
//   block of 512 slots the u64 hash of its bytes.
// A checkpoint whose header does not check (magic, hashes, sizes against the files) is
// ignored at open; one whose slots do not check is ignored at the read that finds it, which
// then walks meta.bin and builds the table. write_checkpoint replaces the file atomically.
//
// A key entry ends in a u32 kind: 0 for a put (its offset names the value record), 1 for a
// delete (its offset is 0 and unused).
//
// Durability: by default a put syncs the value record before it writes the key entry that
// points to it, then syncs the entry, so an acknowledged put survives a crash. A torn last
// key entry is cut off at open so later appends land on a clean end.
//
// Write-behind (KVStoreOptions::write_behind, only without sync_writes): puts and removes
// append to two buffers in memory, in the files' own format, and reach the files in one
// write each on write_pending(), sync() or when the store closes. Reads see them at once.
//
// Batches (begin_batch ... commit_batch): whatever the options, puts and removes append to
// write-behind's buffers; commit_batch writes them in one write per file and, with
// sync_writes, syncs each file once, so a run of acknowledged puts costs one write and one
// sync per file. discard_batch takes the batch back whole, in memory and in the files'
// future: nothing of it is ever written.
//
// Threads: `put`, `remove` and the batch calls need exclusive access; `get`, `contains`, `get_string`, `keys`,
// `for_each_key`, `key_count`, `read_record`, `snapshot` and `check_snapshot` may run
// concurrently with each other (the owner provides a reader/writer lock). The first of them
// to need the table of replayed keys builds it (once, under std::call_once). The version and
// snapshot-id counters are atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/engine/src/error/error.h"
#include "lib/engine/src/kvstore/file_system.h"
#include "lib/engine/src/kvstore/kv_store_snapshot.h"
#include "lib/engine/src/kvstore/written_keys.h"
#include "lib/engine/src/kvstore/zeroed_pages.h"

namespace vimo::engine {

inline constexpr std::uint32_t kDataFileMagic = 0x44415441;     // bytes A T A D
inline constexpr std::uint32_t kMetaFileMagic = 0x4154454D;     // bytes M E T A
inline constexpr std::uint32_t kValueRecordMagic = 0x54535254;  // bytes T R S T
inline constexpr std::uint16_t kKVStoreFileVersion = 1;
inline constexpr std::size_t kKVStoreHeaderSize = 1024;
inline constexpr std::size_t kMaxKeyLength = 65535;
inline constexpr std::uint64_t kMaxValueLength = 4294967295u;

struct KVStoreOptions {
  // Sync the value record before writing its key entry, and the key entry before the put
  // returns. Off, a put costs no sync, and a crash may lose the newest puts.
  bool sync_writes = true;
  // Without sync_writes: keep what puts and removes append in memory until write_pending(),
  // so a run of small puts costs one write per file. A crash loses what was still in memory
  // (as it may lose unsynced puts anyway); the owner calls write_pending() where what the
  // files hold must form a consistent state with its other files.
  bool write_behind = false;
};

class KVStore {
 public:
  // Opens (creating when missing) the store in `dir`.
  static Result<std::unique_ptr<KVStore>> open(const std::filesystem::path& dir,
                                               KVStoreOptions options = {},
                                               FileSystem& fs = FileSystem::real());
  ~KVStore();
  KVStore(const KVStore&) = delete;
  KVStore& operator=(const KVStore&) = delete;

  // Has a background thread touch every page of the mappings that reading a key written
  // before the open reaches (meta.bin, the checkpoint's table, data.bin; at most 32 MiB), so
  // that reads find them in memory instead of faulting them in one by one (on the machines
  // measured, the first touch of a page of a fresh mapping costs several positioned reads).
  // Until it has reached the bytes a read needs, the read takes them by positioned reads
  // (WarmMark). Reads never wait on it; closing the store stops it. Once per store; nothing
  // to do without a checkpoint (then the keys were read into memory at the open). Called by
  // the owner once its own opening is over, so that the two do not compete. Needs exclusive
  // access.
  void warm_up();

  // Appends `value` under `key`. Keys over 65535 bytes and values over 4294967295 bytes
  // fail with IOError before anything is written. After a failed sync the store refuses
  // further puts: what reached the disk can no longer be known.
  Result<void> put(std::string_view key, std::string_view value);
  // Appends a delete entry for `key` (nothing when the key is absent): later reads and
  // reopenings no longer see it; snapshots taken before still do. Same failure rules as put.
  Result<void> remove(std::string_view key);

  // The newest value of `key` visible through `snapshot` (or the newest of all).
  Result<std::optional<std::string>> get(
      std::string_view key, std::optional<KVStoreSnapshot> snapshot = std::nullopt) const;
  // Whether `get` without a snapshot would find a value, from the key index alone (nothing
  // is read from the files).
  bool contains(std::string_view key) const;
  // `get` without a snapshot, the bytes read as UTF-8 (else FromUtf8Error).
  Result<std::optional<std::string>> get_string(std::string_view key) const;

  KVStoreSnapshot snapshot();
  Result<void> check_snapshot(const KVStoreSnapshot& snapshot) const;

  // Forces what puts and removes wrote without a sync (KVStoreOptions::sync_writes off) to
  // stable storage: data.bin first, then meta.bin. Nothing to do when every write was
  // synced. A failed sync breaks the store as a failed put's does.
  Result<void> sync();
  // Writes what write-behind keeps in memory to the files (data.bin first), without a sync.
  // A failed write breaks the store as a failed put's does. Once the files hold every key
  // written since the open and those keys are many, they become flushed keys
  // (compact_written), so that a long load's keys do not pile up in memory between syncs.
  Result<void> write_pending();
  // Starts a batch (see the head of this file); a batch already open goes on.
  void begin_batch();
  // Writes the batch's puts and removes (data.bin first) and, with sync_writes, syncs both
  // files; a store that writes behind keeps them in memory until write_pending as before.
  // Many keys written since the open become flushed keys then, as in write_pending, unless
  // `compact` is false: the caller then calls compact_when_large (on another thread, say,
  // while another store syncs). A failure breaks the store as a failed put's does.
  Result<void> commit_batch(bool compact = true);
  // Forgets every put and remove of the open batch: reads no longer see them and nothing
  // of them reaches the files.
  void discard_batch();
  bool in_batch() const { return batch_.has_value(); }

  // The bytes write-behind holds in memory.
  std::size_t pending_bytes() const { return data_pending_.size() + meta_pending_.size(); }

  // The value of the record at `offset` in data.bin.
  Result<std::string> read_record(std::uint64_t offset) const;

  // Every key whose newest visible version is a put, in no promised order.
  Result<std::vector<std::string>> keys(
      std::optional<KVStoreSnapshot> snapshot = std::nullopt) const;
  // Calls `fn` for each such key; stops early when `fn` returns false.
  Result<void> for_each_key(std::optional<KVStoreSnapshot> snapshot,
                            const std::function<bool(std::string_view)>& fn) const;

  // Writes the key-table checkpoint (see the head of this file) for what the files hold,
  // when it is worth it: there is none yet, or a good part of meta.bin lies behind the one
  // there is. Only after a sync (nothing pending or unsynced), else it does nothing.
  // Then, when no snapshot needs the versions written since the open, the store drops what
  // a fresh open from that checkpoint would not hold (the flushed keys' table, the written
  // keys) and reads every key through the checkpoint, as such an open does. Needs exclusive
  // access.
  Result<void> write_checkpoint();
  // Moves the keys written since the open out of memory once the files hold all of them
  // (nothing pending, no batch open): see "Flushed keys" above. Reads and snapshots see the
  // same values before and after. Best effort: when meta.bin cannot be read or mapped the
  // keys stay where they are. Needs exclusive access.
  void compact_written();
  // compact_written once the keys written since the last one are many (what write_pending
  // and commit_batch do once they have written). Needs exclusive access.
  void compact_when_large();

  // Whether this store opened from a checkpoint whose header checked.
  bool opened_from_checkpoint() const { return checkpoint_.has_value(); }

  // Rises with every put and remove, never falls: a caller that noted it knows that nothing
  // was written since while it stands (a discarded batch only takes keys away).
  std::uint64_t write_count() const { return next_version_.load(std::memory_order_relaxed); }
  // The entries meta.bin holds (puts and removes alike): a bound of the live keys, without
  // a pass over them as key_count takes.
  std::uint64_t entry_count() const { return replayed_entries_ + appended_entries_; }

  // The number of keys whose newest version is a put (walks them all).
  std::size_t key_count() const;

  // The compression switch; always off in this system (values are stored as given).
  bool compression() const { return false; }

 private:
  struct MetaValue {
    std::uint64_t version;
    std::uint64_t offset;  // meaningful for puts
    bool is_delete;
    std::uint64_t position = 0;  // of the entry in meta.bin
  };

  KVStore() = default;
  bool writes_behind() const;
  static Error refuses_writes();
  Result<void> replay();
  // write_pending without the compaction.
  Result<void> write_buffers();
  Result<void> append_entry(std::string_view key, std::uint64_t offset, std::uint32_t kind);
  // The version of written key `id` that `snapshot` (or the newest) sees, if any.
  std::optional<MetaValue> visible(std::uint32_t id, std::optional<KVStoreSnapshot> snapshot) const;
  // The state of `key` as `snapshot` (or the newest) sees it: a put, a delete, or nothing.
  // `flushed_limit`: the end meta.bin had when the snapshot was taken (flushed_limit()).
  std::optional<MetaValue> lookup(std::string_view key, std::optional<KVStoreSnapshot> snapshot,
                                  std::uint64_t flushed_limit) const;
  // The end of meta.bin when `snapshot` was taken (everything without one); 0 for a snapshot
  // this store did not hand out.
  std::uint64_t flushed_limit(const std::optional<KVStoreSnapshot>& snapshot) const;

  // Flushed keys (see the head of this file): the newest entry of `key` below `limit`.
  std::optional<MetaValue> find_flushed(std::string_view key, std::uint64_t limit) const;
  // The same for a key whose kv_key_hash is `hash`.
  std::optional<MetaValue> find_flushed(std::string_view key, std::uint64_t hash,
                                        std::uint64_t limit) const;
  // Whether a flushed entry of `key` other than the one at `position` lies above it.
  bool newer_flushed(std::string_view key, std::uint64_t hash, std::uint64_t position) const;
  std::string_view flushed_key(std::uint64_t position) const;
  // Whether the flushed entry at `position` holds `key`, read by a positioned read so that
  // walking every entry (write_checkpoint) maps none of meta.bin's pages into the process
  // (through the mapping when the read fails).
  bool flushed_key_is(std::uint64_t position, std::string_view key) const;
  // The same by the positioned read alone: none when it fails.
  std::optional<bool> read_key_is(std::uint64_t position, std::string_view key) const;
  MetaValue flushed_value(std::uint64_t position) const;
  // Calls `fn(position, key, is_delete)` for each entry of meta.bin in [from, to), read in
  // chunks by positioned reads (so that walking them maps none of the file's pages into the
  // process).
  Result<void> read_entries(
      std::uint64_t from, std::uint64_t to,
      const std::function<void(std::uint64_t, std::string_view, bool)>& fn) const;

  // Replayed keys. A slot holds the position of a key's newest effective entry in meta.bin
  // (bits 0-47; never 0, entries start behind the header) and 16 bits of the key's hash
  // above it; 0 is a free slot.
  void build_replayed_index() const;
  // The table (built on the first call); replayed_slots() with every block checked.
  struct Table {
    std::span<const std::uint64_t> slots;
    bool lazy = false;  // a checkpoint's slots in place, each block checked on first use
  };
  const Table& replayed_table() const;
  std::span<const std::uint64_t> replayed_slots() const;
  std::vector<std::uint64_t> fill_table(std::vector<std::uint64_t> slots, std::uint64_t first_entry,
                                        std::uint64_t end) const;
  void publish(std::vector<std::uint64_t> slots) const;
  // The newest effective entry of replayed `key` (with its position in meta.bin), if it has
  // one. Its slots and key entries are read through the mappings where the warm-up has
  // touched them, else by positioned reads (see WarmMark).
  std::optional<MetaValue> find_replayed(std::string_view key) const;
  // The same for a key whose kv_key_hash is `hash`.
  std::optional<MetaValue> find_replayed(std::string_view key, std::uint64_t hash) const;
  std::string_view entry_key(std::uint64_t position) const;
  MetaValue entry_value(std::uint64_t position) const;
  // A key entry read by a positioned read: its key lies in `small` or `large`.
  struct EntryCopy {
    char small[256];
    std::string large;
  };
  // The key and value of the entry at `position`, through the mapping or, where that is
  // cold, read into `copy` (through the mapping after all when the read fails).
  std::pair<std::string_view, MetaValue> read_entry(std::uint64_t position, EntryCopy& copy) const;
  // Reads the checkpoint's slots of `block` into `slots` and checks them (once per block);
  // false when they cannot be read or do not check.
  bool read_block(std::size_t block, std::span<std::uint64_t> slots) const;

  KVStoreOptions options_;
  std::unique_ptr<FileLock> lock_;
  std::unique_ptr<File> data_;
  std::unique_ptr<File> meta_;
  // Where the files end once what write-behind holds is written; without write-behind they
  // end there already.
  std::uint64_t data_end_ = 0;
  std::uint64_t meta_end_ = 0;
  // Write-behind: what is not in the files yet, and where the files end now.
  std::string data_pending_;
  std::string meta_pending_;
  std::uint64_t data_written_ = 0;
  std::uint64_t meta_written_ = 0;
  bool broken_ = false;
  // The open batch: where the buffers and files ended when it began, the first version it
  // handed out and where the keys written since the open stood, to take it back.
  struct Batch {
    std::size_t data_pending = 0;
    std::size_t meta_pending = 0;
    std::uint64_t data_end = 0;
    std::uint64_t meta_end = 0;
    std::uint64_t first_version = 0;
    std::uint64_t appended_entries = 0;
    WrittenKeys::Mark written;
  };
  std::atomic<bool> snapshot_in_batch_{false};  // a snapshot was taken while the batch was open
  bool compaction_off_ = false;                 // see "Flushed keys" at the head of this file
  // Flushed keys: a slot per entry of meta.bin in [replayed_end_, flushed_end_), and
  // meta.bin mapped at least that far. A slot takes 6 bytes: the entry's position (below
  // 2^32: a larger meta.bin keeps its new keys in WrittenKeys) in the low 32 bits and 16 bits
  // of its key's hash above them; 0 is a free slot. Any number of slots (a key's home slot
  // is scaled from its hash, not masked), kept between 60% and 85% full. The slots lie in an
  // anonymous mapping of their own, given back to the system when the table goes (a table
  // outgrown in the heap would stay there, freed but kept).
  class FlushedSlots {
   public:
    static constexpr std::size_t kBytes = 6;
    FlushedSlots() = default;
    explicit FlushedSlots(std::size_t capacity) : pages_(capacity * kBytes) {}
    std::size_t size() const { return pages_.size() / kBytes; }
    std::size_t home(std::uint64_t hash) const {
      return static_cast<std::size_t>(((hash & 0xFFFFFFFFu) * size()) >> 32);
    }
    std::size_t next(std::size_t i) const { return i + 1 == size() ? 0 : i + 1; }
    std::uint64_t operator[](std::size_t i) const {
      const unsigned char* at = pages_.data() + i * kBytes;
      std::uint64_t slot = 0;
      for (std::size_t b = 0; b < kBytes; ++b) slot |= std::uint64_t{at[b]} << (8 * b);
      return slot;
    }
    void set(std::size_t i, std::uint64_t slot) {
      unsigned char* at = pages_.data() + i * kBytes;
      for (std::size_t b = 0; b < kBytes; ++b) at[b] = static_cast<unsigned char>(slot >> (8 * b));
    }

   private:
    ZeroedPages pages_;  // outgrown tables go back to the system, not to the heap
  };
  FlushedSlots flushed_slots_;
  // No two flushed entries hold the same key (a load of new keys): each is its key's newest.
  bool flushed_distinct_ = true;
  std::uint64_t flushed_entries_ = 0;
  std::uint64_t flushed_end_ = 0;
  std::shared_ptr<const FileView> flushed_view_;
  std::optional<Batch> batch_;
  bool unsynced_ = false;  // written since the last sync (only without sync_writes)
  std::string record_;     // the value record being put
  // meta.bin as it was at open (read into memory, or mapped when a checkpoint covers it),
  // and where its clean entries end.
  std::unique_ptr<char[]> meta_copy_;
  std::shared_ptr<const FileView> meta_view_;
  const char* replayed_meta_ = nullptr;
  mutable std::uint64_t replayed_end_ = kKVStoreHeaderSize;
  std::uint64_t replayed_entries_ = 0;
  std::uint64_t appended_entries_ = 0;  // key entries written since the open
  std::uint64_t replayed_data_end_ = 0;  // data.bin's size at open
  // The checkpoint opened with (its header checked), for the first read to take its table.
  struct Checkpoint {
    std::uint64_t meta_end = 0;
    std::uint64_t entries = 0;
    std::uint64_t capacity = 0;
    std::uint64_t slots_hash = 0;
  };
  std::optional<Checkpoint> checkpoint_;
  // meta.bin's end as the newest checkpoint (read or written) covers it; 0: none.
  std::uint64_t checkpoint_end_ = 0;
  std::filesystem::path dir_;
  FileSystem* fs_ = nullptr;
  bool open_checkpoint(std::uint64_t meta_size);
  // After write_checkpoint: whether every snapshot handed out reads the same through the
  // checkpoint alone (see adopt_checkpoint).
  bool snapshots_allow_adopting() const;
  // Takes the checkpoint just written for everything the files hold as the table of
  // replayed keys, as an open from it would, and drops the flushed keys and written keys.
  void adopt_checkpoint(const Checkpoint& checkpoint);
  // The checkpoint's file, mapped (once), when its size and the hash of its block hashes check.
  std::shared_ptr<const FileView> checkpoint_table() const;
  // Walks the entries of the replayed bytes from `from`: where the clean ones end and how
  // many there are; none when an entry's kind is unknown.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> walk_entries(std::uint64_t from,
                                                                       std::uint64_t end) const;
  mutable std::unique_ptr<std::once_flag> replayed_once_ = std::make_unique<std::once_flag>();
  mutable std::vector<std::uint64_t> replayed_slots_;
  // The table in use: replayed_slots_, or a checkpoint's slots in place in its mapping
  // (tables_[0]); a lazy one that fails a block's check gives way to one built from
  // meta.bin (tables_[1]), under fallback_mutex_.
  mutable Table tables_[2];
  mutable std::atomic<const Table*> table_{nullptr};
  mutable std::shared_ptr<const FileView> checkpoint_view_;
  mutable std::unique_ptr<std::atomic<bool>[]> block_checked_;
  mutable std::mutex fallback_mutex_;
  mutable std::atomic<bool> checkpoint_failed_{false};  // the one there is did not check
  bool block_checks(std::size_t block) const;
  bool block_good(std::span<const char> file, std::size_t block) const;
  // Whether `slot_bytes`, block `block` of the checkpoint's slots, match its hash and point
  // among the covered entries.
  bool slots_good(std::span<const char> slot_bytes, std::size_t block) const;
  void fall_back() const;
  std::uint64_t checked_replayed_end() const;
  // data.bin, mapped on the first read of a record written before the open (null when it
  // could not be): those records never change, so reading them costs no call.
  const FileView* replayed_data() const;
  mutable std::unique_ptr<std::once_flag> data_view_once_ = std::make_unique<std::once_flag>();
  mutable std::shared_ptr<const FileView> data_view_;
  // The checkpoint's table as checkpoint_table() mapped it (once; null when it did not check),
  // its file, and the hashes of its blocks (read, not mapped).
  mutable std::unique_ptr<std::once_flag> table_view_once_ = std::make_unique<std::once_flag>();
  mutable std::shared_ptr<const FileView> table_view_;
  mutable std::unique_ptr<File> table_file_;
  mutable std::vector<std::uint64_t> block_hashes_;
  // warm_up()'s pass, and how far it has touched each mapping a hit's fetch reads: reads of
  // what it is yet to touch take positioned reads (see WarmMark).
  std::unique_ptr<WarmUpPass> warm_up_;
  enum WarmedFile { kWarmMeta, kWarmTable, kWarmData, kWarmedFiles };
  mutable WarmMark warmth_[kWarmedFiles];
  // Keys written since the open.
  WrittenKeys written_;
  std::atomic<std::uint64_t> next_version_{1};
  std::atomic<std::uint32_t> next_snapshot_id_{1};
  mutable std::mutex snapshots_mutex_;
  struct SnapshotState {
    KVStoreSnapshot snapshot;
    std::uint64_t meta_end = 0;  // where meta.bin's entries ended when it was taken
  };
  std::unordered_map<std::uint32_t, SnapshotState> snapshots_;
};

}  // namespace vimo::engine
