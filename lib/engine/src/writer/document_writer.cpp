#include "lib/engine/src/writer/document_writer.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <iterator>
#include <vector>

#include "lib/common/try.h"
#include "lib/engine/src/store/disk/document_json.h"

namespace vimo::engine {
namespace {

Error already_exists(DocumentIdentifier doc) {
  return WriterError(WriterError::DocumentAlreadyExits{std::move(doc)});
}

}  // namespace

namespace {

// The smallest free id and the id above every taken one.
struct FreeIds {
  std::uint64_t first = 0;
  std::uint64_t above = 0;
};

Result<FreeIds> scan_free_ids(const KVStore& id_to_key) {
  // One pass over the key index instead of a look-up per candidate id.
  std::vector<std::uint32_t> taken;
  std::optional<Error> failure;
  VIMO_TRY(id_to_key.for_each_key(std::nullopt, [&](std::string_view key) {
    auto id = u32_from_key_bytes(key);
    if (!id) {
      failure = std::move(id).error();
      return false;
    }
    taken.push_back(*id);
    return true;
  }));
  if (failure) return std::unexpected(std::move(*failure));
  std::sort(taken.begin(), taken.end());
  std::uint64_t candidate = 0;
  for (std::uint32_t id : taken) {
    if (id > candidate) break;
    if (id == candidate) ++candidate;
  }
  return FreeIds{candidate, taken.empty() ? 0 : std::uint64_t{taken.back()} + 1};
}

}  // namespace

Result<std::uint32_t> kvstore_first_free_id(const KVStore& id_to_key) {
  const FreeIds free = VIMO_TRY(scan_free_ids(id_to_key));
  if (free.first > kMaxDocId) return std::unexpected(Error(WriterError(WriterError::IndexFull{})));
  return static_cast<std::uint32_t>(free.first);
}

Result<std::uint32_t> DocumentWriter::prepare(const IndexDocument& document) {
  if (document.id && *document.id > kMaxDocId) {
    return std::unexpected(Error(WriterError(
        WriterError::Error{"document id " + std::to_string(*document.id) + " is out of range"})));
  }
  if (document.id && store_->id_to_key().contains(u32_key_bytes(*document.id)))
    return std::unexpected(already_exists(DocumentIdentifier::id(*document.id)));
  if (document.key && store_->key_to_id().contains(*document.key))
    return std::unexpected(already_exists(DocumentIdentifier::key(*document.key)));

  const std::uint32_t id = document.id ? *document.id : VIMO_TRY(first_free_id());

  // The field indexes first: they only buffer in memory, so a value they refuse costs
  // nothing on disk and is simply dropped again.
  if (auto indexed = index_fields(id, document.fields, nullptr); !indexed) {
    discard_fields(id);
    if (!document.id && free_id_hint_ && *free_id_hint_ > id) free_id_hint_ = id;  // free again
    return std::unexpected(std::move(indexed).error());
  }
  return id;
}

Result<void> DocumentWriter::put_stored(std::uint32_t id, const IndexDocument& document) {
  const std::string id_bytes = u32_key_bytes(id);
  KVStore& id_to_key = store_->id_to_key();
  const std::uint64_t writes_before = id_to_key.write_count();
  VIMO_TRY(id_to_key.put(id_bytes, document.key.value_or("")));
  // The ids above every taken one stay known while this writer's own puts are the only
  // writes to id_to_key.
  if (free_above_ && free_above_->at == writes_before &&
      id_to_key.write_count() == writes_before + 1) {
    free_above_->free_from = std::max<std::uint64_t>(free_above_->free_from, std::uint64_t{id} + 1);
    free_above_->at = id_to_key.write_count();
  } else {
    free_above_.reset();
  }
  if (document.key) VIMO_TRY(store_->key_to_id().put(*document.key, id_bytes));
  return store_->doc_store().put(id_bytes, document_source_to_json(document.fields));
}

// Stores that write behind reach their files between two creations, a few hundred
// documents at a time, before the next one touches anything: a failed write fails that
// creation alone, and breaks the stores, so the next flush fails too.
constexpr std::size_t kWriteBehindBytes = 256 * 1024;

Result<std::uint32_t> DocumentWriter::create(const IndexDocument& document) {
  std::unique_lock guard(store_->lock());
  VIMO_TRY(store_->write_pending(kWriteBehindBytes));
  const std::uint32_t id = VIMO_TRY(prepare(document));

  // Then the log, so that a crash from here on is recovered at the next open, and the
  // key-value stores, `doc_store` last: its source is the commit point.
  auto stored = [&]() -> Result<void> {
    VIMO_TRY(store_->log().append(WalRecord{WalRecord::Kind::Create, id, {}}));
    return put_stored(id, document);
  }();
  if (!stored) {
    discard_fields(id);
    // Best effort: what is left behind here is removed at the next open, as the log says.
    (void)roll_back_ids(id);
    return std::unexpected(std::move(stored).error());
  }
  flush_when_full();
  return id;
}

std::vector<Result<std::uint32_t>> DocumentWriter::create_batch(
    std::span<const IndexDocument> documents) {
  std::vector<Result<std::uint32_t>> out;
  out.reserve(documents.size());
  std::unique_lock guard(store_->lock());
  if (auto written = store_->write_pending(kWriteBehindBytes); !written) {
    for (std::size_t i = 0; i < documents.size(); ++i) out.emplace_back(std::unexpected(written.error()));
    return out;
  }
  // A batch whose documents buffer more than the field indexes may hold is written in runs:
  // each run as one batch, the indexes flushed between two.
  while (out.size() < documents.size()) {
    create_run(documents.subspan(out.size()), out);
    flush_when_full();
  }
  (void)store_->write_pending(kWriteBehindBytes);
  return out;
}

void DocumentWriter::flush_when_full() {
  const std::size_t threshold = store_->flush_threshold();
  if (threshold == 0 || store_->buffered_bytes() < threshold) return;
  // Every buffered document is committed here. A failed flush loses nothing: the documents
  // stay buffered and logged, and the next flush (or the next open) tries again.
  (void)store_->flush_field_indexes_locked(false);
}

void DocumentWriter::create_run(std::span<const IndexDocument> documents,
                                std::vector<Result<std::uint32_t>>& out) {
  const std::size_t first_result = out.size();
  const std::size_t threshold = store_->flush_threshold();
  KVStore* const stores[] = {&store_->id_to_key(), &store_->key_to_id(), &store_->doc_store()};
  for (KVStore* kv : stores) kv->begin_batch();

  // Every document is settled and put into the stores' batches as create would; the log's
  // record of each goes before its puts, as in create. The field indexes flush once the run
  // is written, so the run ends early only where its buffers would pass twice the threshold:
  // a batch of ordinary size is one run, written in one write and one sync per file, even
  // when the threshold falls inside it.
  std::vector<WalRecord> records;
  std::vector<std::uint32_t> taken;
  for (const IndexDocument& document : documents) {
    if (threshold != 0 && !records.empty() && store_->buffered_bytes() >= 2 * threshold) break;
    auto id = prepare(document);
    if (!id) {
      out.emplace_back(std::move(id));
      continue;
    }
    records.push_back(WalRecord{WalRecord::Kind::Create, *id, {}});
    if (auto stored = put_stored(*id, document); !stored) {
      // Nothing of the batch is written yet: its log record stays, harmless (recovery frees
      // a logged id without a source), and the puts are taken back in the batch.
      discard_fields(*id);
      (void)roll_back_ids(*id);
      out.emplace_back(std::unexpected(std::move(stored).error()));
      continue;
    }
    taken.push_back(*id);
    out.emplace_back(*id);
  }
  if (taken.empty() && records.empty()) {
    for (KVStore* kv : stores) kv->discard_batch();
    return;
  }
  if (auto committed = commit_batch(std::move(records)); !committed) {
    for (const std::uint32_t id : taken) {
      discard_fields(id);
      // Best effort, as in create: the log lets the next open clean up what stays.
      (void)roll_back_ids(id);
    }
    for (std::size_t i = first_result; i < out.size(); ++i)
      if (out[i]) out[i] = std::unexpected(committed.error());
  }
}

Result<void> DocumentWriter::commit_batch(std::vector<WalRecord> records) {
  KVStore* const stores[] = {&store_->id_to_key(), &store_->key_to_id(), &store_->doc_store()};
  // A store's batch ends once its commit starts: those still open were never written.
  const auto discard_unwritten = [&] {
    for (KVStore* kv : stores) kv->discard_batch();
  };
  if (auto logged = store_->log().append_all(std::move(records)); !logged) {
    discard_unwritten();
    return logged;
  }
  // What a crash may rely on: the log's records, then the ids, then the sources (the commit
  // point), each durable before the next is written.
  const std::size_t threads = store_->flush_threads();
  if (threads <= 1) {
    for (KVStore* kv : stores) {
      if (auto committed = kv->commit_batch(); !committed) {
        discard_unwritten();
        return committed;
      }
    }
    return {};
  }
  // The two id stores are written and synced side by side; their compactions (memory
  // only) run beside the sources' write and sync.
  auto ids = run_each(2, threads, [&](std::size_t i) { return stores[i]->commit_batch(false); });
  if (!ids) {
    discard_unwritten();
    return ids;
  }
  auto committed = run_each(2, threads, [&](std::size_t i) -> Result<void> {
    if (i == 0) return stores[2]->commit_batch();
    stores[0]->compact_when_large();
    stores[1]->compact_when_large();
    return {};
  });
  discard_unwritten();
  return committed;
}

Result<std::uint32_t> DocumentWriter::first_free_id() {
  // The smallest free id only grows while ids are only taken, so the scan of every key
  // runs once and later creations step on from the last answer.
  const KVStore& id_to_key = store_->id_to_key();
  if (!free_id_hint_) {
    const std::uint64_t writes = id_to_key.write_count();
    const FreeIds free = VIMO_TRY(scan_free_ids(id_to_key));
    if (free.first > kMaxDocId)
      return std::unexpected(Error(WriterError(WriterError::IndexFull{})));
    free_id_hint_ = static_cast<std::uint32_t>(free.first);
    free_above_ = FreeAbove{free.above, writes};
  }
  std::uint64_t candidate = *free_id_hint_;
  const bool known_free = free_above_ && free_above_->at == id_to_key.write_count() &&
                          candidate >= free_above_->free_from;
  while (!known_free && candidate <= kMaxDocId &&
         id_to_key.contains(u32_key_bytes(static_cast<std::uint32_t>(candidate))))
    ++candidate;
  if (candidate > kMaxDocId) return std::unexpected(Error(WriterError(WriterError::IndexFull{})));
  // The id is taken by the creation that asked (a creation that fails gives it back), so the
  // next search starts after it.
  free_id_hint_ = static_cast<std::uint32_t>(candidate + 1);
  return static_cast<std::uint32_t>(candidate);
}

Result<void> DocumentWriter::index_fields(std::uint32_t id, const FieldValue::Object& fields,
                                          const FieldFilter* only) {
  for (const auto& [name, value] : fields) {
    const Property* property = context_->schema.property_by_path(name);
    if (property == nullptr) continue;
    VIMO_TRY(flatten_document_fields(*store_, *context_, *property, std::nullopt, id, name, value,
                                     only));
  }
  return {};
}

void DocumentWriter::discard_fields(std::uint32_t id) {
  for (const auto& [path, index] : store_->field_indexes()) index->discard(id);
}

Result<void> DocumentWriter::roll_back_ids(std::uint32_t id) {
  free_id_hint_.reset();  // the id may be free again
  const std::string id_bytes = u32_key_bytes(id);
  auto key = VIMO_TRY(store_->id_to_key().get(id_bytes));
  if (key && !key->empty()) {
    auto owner = VIMO_TRY(store_->key_to_id().get(*key));
    if (owner && *owner == id_bytes) VIMO_TRY(store_->key_to_id().remove(*key));
  }
  VIMO_TRY(store_->doc_store().remove(id_bytes));
  return store_->id_to_key().remove(id_bytes);
}

Result<std::size_t> DocumentWriter::recover() {
  std::unique_lock guard(store_->lock());
  const std::vector<WalRecord> records = VIMO_TRY(store_->log().read_records());
  if (records.empty()) return 0;

  // Per logged id, the first flush logged after its last creation.
  struct Pending {
    const WalRecord* flush_after = nullptr;
  };
  // One pass from the end: the flush logged after a record is the last flush-begin record
  // met so far, and the first record met for an id is its last creation.
  std::map<std::uint32_t, Pending> pending;
  const WalRecord* next_flush = nullptr;
  for (std::size_t i = records.size(); i-- > 0;) {
    if (records[i].kind == WalRecord::Kind::FlushBegin) {
      next_flush = &records[i];
    } else if (records[i].kind == WalRecord::Kind::Create) {
      pending.try_emplace(records[i].doc_id, Pending{next_flush});
    }
  }

  std::size_t recovered = 0;
  for (const auto& [id, p] : pending) {
    auto source = VIMO_TRY(store_->doc_store().get(u32_key_bytes(id)));
    if (!source) {
      // Never committed: free its id and key again.
      VIMO_TRY(roll_back_ids(id));
      continue;
    }
    auto fields = document_source_from_json(*source);
    if (!fields) {
      return std::unexpected(
          Error::data_corrupted("source of document [" + std::to_string(id) +
                                "] does not read: " + fields.error().to_string()));
    }
    // An index that published a flush after the one logged after this document has it.
    const FieldFilter needs_document = [&](std::string_view path) {
      FieldIndex* index = store_->field_index(path);
      if (index == nullptr || p.flush_after == nullptr) return true;
      const auto now = index->published_generation();
      if (!now) return true;
      const auto logged = p.flush_after->generations.find(path);
      return logged == p.flush_after->generations.end() || *now <= logged->second;
    };
    if (auto indexed = index_fields(id, *fields, &needs_document); !indexed) {
      discard_fields(id);
      return std::unexpected(std::move(indexed).error());
    }
    ++recovered;
  }
  return recovered;
}

Result<void> flatten_document_fields(DiskStore& store, const EngineContext& context,
                                     const Property& property,
                                     std::optional<std::string_view> parent_path,
                                     std::uint32_t doc_id, std::string_view name,
                                     const FieldValue& value, const FieldFilter* only) {
  const std::string path =
      parent_path ? std::string(*parent_path) + "." + std::string(name) : std::string(name);
  if (const auto* items = value.get_if<FieldValue::Kind::Array>()) {
    for (const auto& item : *items)
      VIMO_TRY(
          flatten_document_fields(store, context, property, parent_path, doc_id, name, item, only));
    return {};
  }
  if (const auto* members = value.get_if<FieldValue::Kind::Object>()) {
    if (!property.index || !property.realtime || !property.properties) return {};
    for (const auto& [key, member] : *members) {
      const Property* child = property_by_path(*property.properties, key);
      if (child == nullptr) continue;
      VIMO_TRY(flatten_document_fields(store, context, *child, path, doc_id, key, member, only));
    }
    return {};
  }
  if (property.index && property.realtime && !store.field_indexes().empty() &&
      (only == nullptr || (*only)(path))) {
    if (FieldIndex* index = store.field_index(path)) {
      if (!property.field_id) {
        std::fputs("field id not found\n", stderr);
        std::abort();
      }
      VIMO_TRY(index->write(context, *property.field_id, property, doc_id,
                            FieldOperation::create(value)));
    }
  }
  if (property.fields) {
    for (const auto& [sub_name, sub_property] : *property.fields)
      VIMO_TRY(flatten_document_fields(store, context, sub_property, path, doc_id, sub_name, value,
                                       only));
  }
  return {};
}

}  // namespace vimo::engine
