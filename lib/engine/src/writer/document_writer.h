// DocumentWriter: adds documents to an opened DiskStore.
//
// Creating a document settles its identity (an id, a key, both or neither; a missing id is
// the smallest one `id_to_key` does not hold), records it in `id_to_key` (id -> key, empty
// when there is none) and `key_to_id` (key -> id), stores the source as JSON in `doc_store`
// and hands every value of every indexed field to that field's index. Values become
// searchable at the next flush of the field indexes. Creation is the only operation.
//
// A creation is all or nothing. A clashing id or key fails with StoreError
// DocumentAlreadyExits before anything is written; no free id left fails with IndexFull.
// The values go to the field indexes first (in memory); a value an index refuses fails the
// creation and drops what the document had buffered, before anything reaches the disk.
// Then the id goes to the write-ahead log and the stores are written, `doc_store` last (the
// commit point); a failure there takes back what was written. Once create returns the id,
// the document survives a crash: `recover`, run when an engine is built, writes logged
// documents into the field indexes again (write_ahead_log.h).
//
// A batch of creations (create_batch) settles and buffers every document as create does,
// one after the other (a later document sees the ids and keys of the earlier ones), and then
// writes them all at once: the log's records in one write and one sync, then every
// key-value store's puts in one write and one sync per file, in create's order. Every
// document's id is acknowledged after that sync, so a batch of n documents costs the syncs
// of one. A document refused on its own (a clash, a refused value) fails alone; a failed
// write or sync fails every document of the batch, which is then taken back as a failed
// create is. The batch holds the store's lock from its first document to the last sync, so
// searches wait for a whole batch: callers that search meanwhile keep batches to a few
// thousand documents.
//
// Memory stays bounded: once the field indexes buffer more than the store's flush threshold
// the writer flushes them between two creations (every buffered document is committed
// then), as Engine::flush would, without taking a new search snapshot, after the batch that
// passed it; only a batch that buffers more than twice the threshold is written in several
// runs, each one write and one sync per file and acknowledged with the batch's end.
//
// Threads: create and create_batch take the store's lock exclusively for its whole run, so it may be called
// from any thread; creations are serialised with flushes, snapshots and searches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>
#include <string_view>

#include "lib/engine/src/document/index_document.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/kvstore/kv_store.h"
#include "lib/engine/src/store/disk/disk_store.h"

namespace vimo::engine {

inline constexpr std::uint32_t kMaxDocId = 4294967294u;

// Which field paths a write reaches.
using FieldFilter = std::function<bool(std::string_view path)>;

class DocumentWriter {
 public:
  DocumentWriter(std::shared_ptr<const EngineContext> context, std::shared_ptr<DiskStore> store)
      : context_(std::move(context)), store_(std::move(store)) {}

  // writer_create: the document's id.
  Result<std::uint32_t> create(const IndexDocument& document);
  // Creates `documents` as one batch (see above): per document, in order, its id or why it
  // was not created.
  std::vector<Result<std::uint32_t>> create_batch(std::span<const IndexDocument> documents);

  // Replays the store's write-ahead log: logged documents with a source go (again) into the
  // field indexes that lack them, ids and keys of documents that never committed are
  // removed. Returns how many documents were written into the indexes; the caller flushes.
  Result<std::size_t> recover();

 private:
  // Settles the document's id and buffers its values in the field indexes; nothing is
  // written. On failure nothing stays buffered.
  Result<std::uint32_t> prepare(const IndexDocument& document);
  // The puts of a creation after its log record: ids, then the source (the commit point).
  Result<void> put_stored(std::uint32_t id, const IndexDocument& document);
  // Writes an open batch: the log's records, then each key-value store's batch. On failure
  // every store's batch that is not written yet is taken back.
  Result<void> commit_batch(std::vector<WalRecord> records);
  // Creates documents from the front of `documents` as one batch, appending each one's
  // result to `out`, until the field indexes' buffer passes twice the store's flush
  // threshold (at least one document); the run is written before it returns.
  void create_run(std::span<const IndexDocument> documents,
                  std::vector<Result<std::uint32_t>>& out);
  // Flushes the field indexes when they buffer more than the store's flush threshold.
  void flush_when_full();
  Result<void> index_fields(std::uint32_t id, const FieldValue::Object& fields,
                            const FieldFilter* only);
  void discard_fields(std::uint32_t id);
  Result<void> roll_back_ids(std::uint32_t id);
  Result<std::uint32_t> first_free_id();

  // No free id lies below this one (absent: not known yet).
  std::optional<std::uint32_t> free_id_hint_;
  // No id from `free_from` up is taken, as long as id_to_key's write count is `at`: the
  // creations that take new ids one after the other then ask id_to_key nothing.
  struct FreeAbove {
    std::uint64_t free_from = 0;
    std::uint64_t at = 0;
  };
  std::optional<FreeAbove> free_above_;

  std::shared_ptr<const EngineContext> context_;
  std::shared_ptr<DiskStore> store_;
};

// The smallest id from 0 up that `id_to_key` does not hold, or IndexFull.
Result<std::uint32_t> kvstore_first_free_id(const KVStore& id_to_key);

// Writes `value` (the value of field `name` under `parent_path`, described by `property`) and
// everything below it into the store's field indexes; with `only`, into the indexes whose
// path it accepts.
// REQUIRES: the caller holds the store's lock exclusively.
Result<void> flatten_document_fields(DiskStore& store, const EngineContext& context,
                                     const Property& property,
                                     std::optional<std::string_view> parent_path,
                                     std::uint32_t doc_id, std::string_view name,
                                     const FieldValue& value, const FieldFilter* only = nullptr);

}  // namespace vimo::engine
