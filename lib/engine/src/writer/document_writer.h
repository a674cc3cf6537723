// DocumentWriter: adds documents to an opened DiskStore.
//
// Creating a document settles its identity (an id, a key, both or neither; a missing id is
// the smallest one `id_to_key` does not hold), records it in `id_to_key` (id -> key, empty
// when there is none) and `key_to_id` (key -> id), stores the source as JSON in `doc_store`
// and hands every value of every indexed field to that field's index. Values become
// searchable at the next flush of the field indexes. Creation is the only operation.
//
// A clashing id or key fails with StoreError DocumentAlreadyExits before anything is
// written; no free id left fails with IndexFull. A later failure (a key-value store, a
// field index refusing a value) is returned, and what was written before it stays.
//
// Threads: create takes the store's lock exclusively for its whole run, so it may be called
// from any thread; creations are serialised with flushes, snapshots and searches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "lib/engine/src/document/index_document.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/kvstore/kv_store.h"
#include "lib/engine/src/store/disk/disk_store.h"

namespace vimo::engine {

inline constexpr std::uint32_t kMaxDocId = 4294967294u;

class DocumentWriter {
 public:
  DocumentWriter(std::shared_ptr<const EngineContext> context, std::shared_ptr<DiskStore> store)
      : context_(std::move(context)), store_(std::move(store)) {}

  // writer_create: the document's id.
  Result<std::uint32_t> create(const IndexDocument& document);

 private:
  std::shared_ptr<const EngineContext> context_;
  std::shared_ptr<DiskStore> store_;
};

// The smallest id from 0 up that `id_to_key` does not hold, or IndexFull.
Result<std::uint32_t> kvstore_first_free_id(const KVStore& id_to_key);

// Writes `value` (the value of field `name` under `parent_path`, described by `property`) and
// everything below it into the store's field indexes.
// REQUIRES: the caller holds the store's lock exclusively.
Result<void> flatten_document_fields(DiskStore& store, const EngineContext& context,
                                     const Property& property,
                                     std::optional<std::string_view> parent_path,
                                     std::uint32_t doc_id, std::string_view name,
                                     const FieldValue& value);

}  // namespace vimo::engine
