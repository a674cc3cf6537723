// DiskStore: the engine's on-disk store: one index directory holding three key-value stores
// (`doc_store`: id -> source JSON; `id_store/id_to_key`: id -> key; `id_store/key_to_id`:
// key -> id; ids as 4 bytes little-endian), the write-ahead log of documents not yet in a
// flushed field index (`write_ahead.log`, write_ahead_log.h) and one field index per
// indexed field of the frozen schema, in a directory named by the field id in decimal.
//
// Field indexes by type: Text -> InvertedIndex, the ten numeric types -> the numeric BKD
// index, Boolean -> BitsetIndex. Keyword, Date, Array and Object have no index
// implementation and are passed over (an Object's members are indexed under their own
// paths). Reopening a directory loads what earlier runs flushed for every kind of field.
//
// Locking: the store carries its reader/writer lock. open_field_indexes, flush_field_indexes
// and snapshot take it exclusively themselves; the document writer takes it exclusively and
// a search takes it shared around their whole work, and use the accessors below, which do
// not lock. The store is owned through a shared handle; dropping it closes the key-value
// stores (releasing their lock files) and the field indexes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/src/document/index_document.h"
#include "lib/engine/src/document/schema.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/kvstore/file_system.h"
#include "lib/engine/src/kvstore/kv_store.h"
#include "lib/engine/src/search/collector/top_k.h"
#include "lib/engine/src/search/iterator/doc_id_iterator.h"
#include "lib/engine/src/store/disk/field_index.h"
#include "lib/engine/src/store/disk/write_ahead_log.h"

namespace vimo::engine {

// A document id as a key-value store key or value: 4 bytes little-endian.
std::string u32_key_bytes(std::uint32_t id);
// The id of a 4-byte key; DataCorrupted for another length.
Result<std::uint32_t> u32_from_key_bytes(std::string_view bytes);

// What a search sees: the key-value stores' snapshots and every field index's snapshot.
struct StoreSnapshot {
  KVStoreSnapshot doc_store;
  KVStoreSnapshot id_to_key;
  KVStoreSnapshot key_to_id;
  std::map<std::string, std::unique_ptr<FieldIndexSnapshot>, std::less<>> field_snapshots;
};

class InvertedSegment;

// The store's lock. Writers (document creation, flush, snapshot) take it exclusively,
// searches shared; readers may overlap one another but never a writer.
using StoreLock = std::shared_mutex;

// The field indexes' buffer at which the document writer flushes them: a few MiB, so a bulk
// load's memory stays bounded. An early flush writes the text fields' sorted runs, cheap
// enough that 2 MiB builds about as fast as 4 or 8 and holds 1.5-2 MiB less at the peak.
inline constexpr std::size_t kDefaultFlushThreshold = std::size_t{2} << 20;

// The most threads an explicit flush merges its fields on, and the number it uses by
// default, the hardware's concurrency up to kDefaultFlushThreads. Each merge holds memory of
// its own, above all a table of its documents (their lengths, then their scores' length
// parts: some 12 bytes a document at its largest); the merges that run side by side keep
// those tables within kMergeTablesBudget, so a large load merges on fewer threads. At
// 63,000 documents three merges at once take a synced build's final flush from 0.24 to
// 0.17 s for a peak of 9.9 MiB; at 190,000, three would pass 12 MiB where two hold 10.5.
inline constexpr std::size_t kMaxFlushThreads = 4;
inline constexpr std::size_t kDefaultFlushThreads = 3;
inline constexpr std::size_t kMergeTableBytesPerDocument = 12;
inline constexpr std::size_t kMergeTablesBudget = std::size_t{5} << 20;
std::size_t default_flush_threads();

// Runs `run_one(i)` for each i in [0, count), on up to `threads` threads (the calling one
// among them), each wholly on one thread, taken in order. After a failure no further one is
// started; the result is the first failure in index order, or success. An exception thrown
// by `run_one` is thrown again on the calling thread once every thread is done.
Result<void> run_each(std::size_t count, std::size_t threads,
                      const std::function<Result<void>(std::size_t)>& run_one);
// run_each over `fields`: `flush_one` on each field, the first failure in field order.
Result<void> flush_each(std::span<FieldIndex* const> fields, std::size_t threads,
                        const std::function<Result<void>(FieldIndex&)>& flush_one);

class DiskStore {
 public:
  using FieldIndexMap = std::map<std::string, std::unique_ptr<FieldIndex>, std::less<>>;

  ~DiskStore();

  // disk_store_new: creates `root` and `id_store`, opens doc_store, id_to_key, key_to_id.
  // `fs` must outlive the store.
  static Result<std::unique_ptr<DiskStore>> create(const std::filesystem::path& root,
                                                   FileSystem& fs = FileSystem::real(),
                                                   KVStoreOptions kv_options = {});

  // disk_store_open: opens the index of every indexed field the map does not hold yet, in
  // path order. The first failure is returned; indexes opened before it stay.
  // REQUIRES: `schema` frozen (stops the program otherwise).
  Result<void> open_field_indexes(const Schema& schema);

  // Flushes every field index, stopping at the first failure. First the log, the id stores
  // and doc_store (in that order) sync what they took without a sync (KVStoreOptions::
  // sync_writes off). With documents in the write-ahead log it then logs every index's
  // published generation (synced), and empties the log once all have flushed. The fields
  // holding runs of a load are merged side by side (set_flush_threads); the error is the
  // first failed field's in path order, and a field after it may or may not have flushed.
  Result<void> flush_field_indexes();
  // The same, for a caller that holds the lock exclusively. The document writer's early
  // flush (`explicit_flush` false) leaves to the next explicit flush the key-value stores'
  // checkpoints (they serve the next open, and each is a pass over every key) and the field
  // indexes' upkeep for the end of a load (FieldIndex::flush_early).
  Result<void> flush_field_indexes_locked(bool explicit_flush);

  // What the field indexes have buffered since their last flush, together.
  std::size_t buffered_bytes() const;
  // The document writer flushes the field indexes between creations once they buffer this
  // much (bounded memory for a bulk load of any size); 0: only when asked.
  std::size_t flush_threshold() const { return flush_threshold_; }
  void set_flush_threshold(std::size_t bytes) { flush_threshold_ = bytes; }
  // The threads an explicit flush merges the fields' runs on, side by side (at most one per
  // field with runs); 1 flushes the fields one after the other in field order, the same
  // operations in the same order every time (what tests that fail the nth write need).
  std::size_t flush_threads() const { return flush_threads_; }
  void set_flush_threads(std::size_t threads) {
    flush_threads_ = std::clamp<std::size_t>(threads, 1, kMaxFlushThreads);
  }

  // disk_store_snapshot.
  StoreSnapshot snapshot();

  // Without sync_writes the key-value stores keep their puts in memory (write-behind). This
  // writes them to their files, without a sync, in the order a creation puts them (the ids,
  // then the sources), once they hold `at_least` bytes together: between two creations, so
  // that after a crash each store holds a prefix of the creations, the later stores no more
  // than the earlier ones. The caller holds the lock; flush_field_indexes and closing write
  // whatever is left.
  Result<void> write_pending(std::size_t at_least = 0);

  StoreLock& lock() const { return lock_; }

  // Accessors for callers that hold the lock.
  const std::filesystem::path& root() const { return root_; }
  KVStore& doc_store() const { return *doc_store_; }
  KVStore& id_to_key() const { return *id_to_key_; }
  KVStore& key_to_id() const { return *key_to_id_; }
  WriteAheadLog& log() const { return *log_; }
  const FieldIndexMap& field_indexes() const { return field_indexes_; }
  FieldIndex* field_index(std::string_view path) const;

 private:
  DiskStore(FileSystem& fs, std::filesystem::path root) : fs_(fs), root_(std::move(root)) {}
  // `opened` gets the segments of the text indexes it opens.
  Result<void> open_field_indexes_locked(
      const Schema& schema, std::vector<std::shared_ptr<const InvertedSegment>>* opened = nullptr);

  FileSystem& fs_;
  std::filesystem::path root_;
  std::unique_ptr<KVStore> doc_store_;
  std::unique_ptr<KVStore> id_to_key_;
  std::unique_ptr<KVStore> key_to_id_;
  std::unique_ptr<WriteAheadLog> log_;
  FieldIndexMap field_indexes_;
  std::size_t flush_threshold_ = kDefaultFlushThreshold;
  std::size_t flush_threads_ = default_flush_threads();
  mutable StoreLock lock_;
};

// The documents for match_all: every id with a source in `doc_store` as `snapshot` sees it
// (the newest state without one), ascending, each with score 1.0. A key of another length
// than 4 fails with DataCorrupted.
Result<DocIdIteratorPtr> live_doc_ids(const KVStore& doc_store,
                                      std::optional<KVStoreSnapshot> snapshot = std::nullopt);

// One document per hit, in the hits' order: id, key (absent when empty), score and the
// source read back at the snapshot. A source that does not read fails with IOError
// "Deserialization error: ..."; a key that is not UTF-8 with FromUtf8Error; a hit without a
// source (only a damaged store) with DataCorrupted.
// REQUIRES: the caller holds the store's lock (shared is enough).
Result<std::vector<IndexDocument>> fetch_documents(const DiskStore& store,
                                                   const StoreSnapshot& snapshot,
                                                   const std::vector<Hit>& hits);

}  // namespace vimo::engine
