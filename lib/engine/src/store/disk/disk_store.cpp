#include "lib/engine/src/store/disk/disk_store.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/common/try.h"
#include "lib/engine/src/bitset/bitset_index.h"
#include "lib/engine/src/index/hybrid/bkdtree/hybrid_bkd_tree.h"
#include "lib/engine/src/index/immutable/inverted/inverted_index.h"
#include "lib/engine/src/kvstore/zeroed_pages.h"
#include "lib/engine/src/search/iterator/wrapper.h"
#include "lib/engine/src/store/disk/document_json.h"

namespace vimo::engine {
namespace {

// How many merges of a field's `documents` may run side by side (at least one): each holds
// a table of its documents' lengths and scores, and together they keep within a budget, so
// that a large load merges on fewer threads.
std::size_t merges_within_budget(std::uint64_t documents) {
  const std::uint64_t table = kMergeTableBytesPerDocument * std::max<std::uint64_t>(1, documents);
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, kMergeTablesBudget / table));
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

std::string u32_key_bytes(std::uint32_t id) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((id >> (8 * i)) & 0xFF);
  return out;
}

Result<std::uint32_t> u32_from_key_bytes(std::string_view bytes) {
  if (bytes.size() != 4) {
    return std::unexpected(
        Error::data_corrupted("document id key of " + std::to_string(bytes.size()) + " bytes"));
  }
  std::uint32_t id = 0;
  for (int i = 0; i < 4; ++i) id |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return id;
}

Result<std::unique_ptr<DiskStore>> DiskStore::create(const std::filesystem::path& root,
                                                     FileSystem& fs, KVStoreOptions kv_options) {
  std::unique_ptr<DiskStore> store(new DiskStore(fs, root));
  VIMO_TRY(fs.create_dir_all(root));
  kv_options.write_behind = !kv_options.sync_writes;
  store->doc_store_ = VIMO_TRY(KVStore::open(root / "doc_store", kv_options, fs));
  VIMO_TRY(fs.create_dir_all(root / "id_store"));
  store->id_to_key_ = VIMO_TRY(KVStore::open(root / "id_store" / "id_to_key", kv_options, fs));
  store->key_to_id_ = VIMO_TRY(KVStore::open(root / "id_store" / "key_to_id", kv_options, fs));
  store->log_ =
      VIMO_TRY(WriteAheadLog::open(fs, root / kWriteAheadLogFileName, kv_options.sync_writes));
  return store;
}

DiskStore::~DiskStore() {
  // In creation order, before the stores close one by one.
  if (doc_store_ && id_to_key_ && key_to_id_) (void)write_pending();
}

Result<void> DiskStore::write_pending(std::size_t at_least) {
  const std::size_t pending =
      id_to_key_->pending_bytes() + key_to_id_->pending_bytes() + doc_store_->pending_bytes();
  if (pending == 0 || pending < at_least) return {};
  VIMO_TRY(log_->write_pending());  // the log first: recovery reads what the stores hold from it
  VIMO_TRY(id_to_key_->write_pending());
  VIMO_TRY(key_to_id_->write_pending());
  return doc_store_->write_pending();
}

Result<void> DiskStore::open_field_indexes(const Schema& schema) {
  std::unique_lock guard(lock_);
  std::vector<std::shared_ptr<const InvertedSegment>> segments;
  VIMO_TRY(open_field_indexes_locked(schema, &segments));
  // The opening is over: a search reads each hit's key and source from these two, and its
  // terms' blocks from the segments' posting files.
  doc_store_->warm_up();
  id_to_key_->warm_up();
  for (const auto& segment : segments) segment->warm_up();
  return {};
}

Result<void> DiskStore::open_field_indexes_locked(
    const Schema& schema, std::vector<std::shared_ptr<const InvertedSegment>>* opened) {
  if (!schema.frozen()) fatal("cannot proceed without freezing the Schema first");
  const auto& flat = schema.flat_fields();
  if (!flat) return {};
  for (const auto& [path, property] : *flat) {
    if (field_indexes_.contains(path) || !property.index) continue;
    if (!property.field_id) fatal("should be Some since schema is frozen");
    const auto field_dir = root_ / std::to_string(*property.field_id);
    std::unique_ptr<FieldIndex> index;
    if (property.field_type == FieldType::Text) {
      auto text = VIMO_TRY(InvertedIndex::open(fs_, root_, *property.field_id));
      if (opened) opened->insert(opened->end(), text->segments().begin(), text->segments().end());
      index = make_text_field_index(std::move(text), path);
    } else if (is_numeric(property.field_type)) {
      auto numeric = VIMO_TRY(open_numeric_field_index(fs_, property.field_type, field_dir));
      index = make_numeric_field_index(std::move(numeric));
    } else if (property.field_type == FieldType::Boolean) {
      VIMO_TRY(fs_.create_dir_all(field_dir));
      auto bits = VIMO_TRY(BitsetIndex::open(fs_, field_dir));
      index = make_bitset_field_index(std::move(bits));
    } else {
      continue;  // Keyword, Date, Array, Object: no index implementation
    }
    field_indexes_.insert_or_assign(path, std::move(index));
  }
  return {};
}

std::size_t DiskStore::buffered_bytes() const {
  std::size_t out = 0;
  for (const auto& [path, index] : field_indexes_) out += index->buffered_bytes();
  return out;
}

Result<void> DiskStore::flush_field_indexes() {
  std::unique_lock guard(lock_);
  return flush_field_indexes_locked(true);
}

Result<void> DiskStore::flush_field_indexes_locked(bool explicit_flush) {
  // Stores that took their puts without a sync each make them durable here, before any
  // index publishes what refers to them, in the order a creation writes them: the log
  // (its creation records), the ids, then the sources (the commit point). A power cut at
  // any step leaves what recovery sorts out; after the flush every document is whole.
  VIMO_TRY(log_->sync());
  VIMO_TRY(id_to_key_->sync());
  VIMO_TRY(key_to_id_->sync());
  VIMO_TRY(doc_store_->sync());
  // The files hold every key written since the last flush: the stores keep them there
  // rather than in memory, so a load's memory does not grow with its documents.
  for (KVStore* store : {id_to_key_.get(), key_to_id_.get(), doc_store_.get()})
    store->compact_written();
  // With everything synced, the stores' key tables as checkpoints, so that the next open
  // reads neither meta.bin whole nor builds the tables again. Best effort: without one a
  // store opens as before.
  if (explicit_flush) {
    // The end of a load (its runs wait to be merged): what its creations freed goes back
    // before the checkpoints' tables are built. A small flush has nothing to give back, and
    // a pass over a large host's heap would cost it time under the lock.
    if (std::any_of(field_indexes_.begin(), field_indexes_.end(),
                    [](const auto& entry) { return entry.second->holds_unpublished(); }))
      give_back_free_heap();
    for (KVStore* store : {id_to_key_.get(), key_to_id_.get(), doc_store_.get()})
      (void)store->write_checkpoint();
  }
  // An early flush (the writer's, between creations) leaves the upkeep of the end of a
  // load to the explicit one.
  const auto flush_indexes = [&]() -> Result<void> {
    if (!explicit_flush) {
      for (auto& [path, index] : field_indexes_) VIMO_TRY(index->flush_early());
      return {};
    }
    // A load that left runs ends in a merge of them: every field's still-buffered documents
    // join them as one more run first, so that the buffers' memory is given back before the
    // merges take their own rather than held beside them. The fields share nothing (their
    // own folders and files; the file system serves any thread), so both steps run side by
    // side, a field at a time on each thread.
    std::vector<FieldIndex*> fields;
    std::vector<FieldIndex*> buffered;
    for (auto& [path, index] : field_indexes_) {
      fields.push_back(index.get());
      if (index->holds_unpublished() && index->buffered_bytes() != 0)
        buffered.push_back(index.get());
    }
    const std::size_t merges =
        std::count_if(fields.begin(), fields.end(),
                      [](const FieldIndex* index) { return index->holds_unpublished(); });
    const std::size_t threads = std::min(
        {merges, flush_threads_, merges_within_budget(id_to_key_->entry_count())});
    VIMO_TRY(flush_each(buffered, threads, [](FieldIndex& index) { return index.flush_early(); }));
    if (threads > 1) give_back_free_heap();
    auto flushed = flush_each(fields, threads, [](FieldIndex& index) { return index.flush(); });
    if (threads > 1) give_back_free_heap();
    return flushed;
  };
  if (log_->empty()) return flush_indexes();
  // The flush-begin record tells recovery which documents a published index holds. An early
  // flush that publishes nothing (sorted runs) moves no generation, so the next record (or
  // none) tells recovery the same: it logs none, and costs no write and no sync of the log.
  const bool publishes =
      explicit_flush ||
      std::any_of(field_indexes_.begin(), field_indexes_.end(),
                  [](const auto& entry) { return entry.second->early_flush_publishes(); });
  if (publishes) {
    WalRecord begin{WalRecord::Kind::FlushBegin, 0, {}};
    for (const auto& [path, index] : field_indexes_) {
      if (auto generation = index->published_generation())
        begin.generations.insert_or_assign(path, *generation);
    }
    VIMO_TRY(log_->append(std::move(begin)));
    VIMO_TRY(log_->sync());  // this record, when appended without a sync
  }
  VIMO_TRY(flush_indexes());
  // Documents an early flush left unpublished are recovered from the log's records.
  for (const auto& [path, index] : field_indexes_)
    if (index->holds_unpublished()) return {};
  return log_->clear();
}

std::size_t default_flush_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kDefaultFlushThreads);
}

Result<void> run_each(std::size_t count, std::size_t threads,
                      const std::function<Result<void>(std::size_t)>& run_one) {
  std::vector<std::optional<Result<void>>> results(count);
  std::vector<std::exception_ptr> thrown(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // Work is taken in order; after a failure none is started, so everything before the first
  // failure in index order has run, as one after the other would leave it.
  const auto work = [&] {
    for (;;) {
      if (failed.load(std::memory_order_acquire)) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        results[i] = run_one(i);
        if (!*results[i]) failed.store(true, std::memory_order_release);
      } catch (...) {
        thrown[i] = std::current_exception();
        failed.store(true, std::memory_order_release);
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < std::min(threads, count); ++t) helpers.emplace_back(work);
    work();
  }  // joined
  for (std::size_t i = 0; i < count; ++i) {
    if (thrown[i]) std::rethrow_exception(thrown[i]);
    if (results[i] && !*results[i]) return std::move(*results[i]);
  }
  return {};
}

Result<void> flush_each(std::span<FieldIndex* const> fields, std::size_t threads,
                        const std::function<Result<void>(FieldIndex&)>& flush_one) {
  return run_each(fields.size(), threads,
                  [&](std::size_t i) { return flush_one(*fields[i]); });
}

StoreSnapshot DiskStore::snapshot() {
  std::unique_lock guard(lock_);
  StoreSnapshot out;
  out.id_to_key = id_to_key_->snapshot();
  out.key_to_id = key_to_id_->snapshot();
  out.doc_store = doc_store_->snapshot();
  for (auto& [path, index] : field_indexes_) out.field_snapshots.emplace(path, index->snapshot());
  return out;
}

FieldIndex* DiskStore::field_index(std::string_view path) const {
  const auto it = field_indexes_.find(path);
  return it == field_indexes_.end() ? nullptr : it->second.get();
}

Result<DocIdIteratorPtr> live_doc_ids(const KVStore& doc_store,
                                      std::optional<KVStoreSnapshot> snapshot) {
  std::vector<DocId> ids;
  std::optional<Error> failure;
  VIMO_TRY(doc_store.for_each_key(snapshot, [&](std::string_view key) {
    auto id = u32_from_key_bytes(key);
    if (!id) {
      failure = std::move(id).error();
      return false;
    }
    ids.push_back(*id);
    return true;
  }));
  if (failure) return std::unexpected(std::move(*failure));
  std::sort(ids.begin(), ids.end());
  return make_doc_id_list_iterator(std::move(ids), 1.0f);
}

Result<std::vector<IndexDocument>> fetch_documents(const DiskStore& store,
                                                   const StoreSnapshot& snapshot,
                                                   const std::vector<Hit>& hits) {
  std::vector<IndexDocument> out;
  out.reserve(hits.size());
  for (const Hit& hit : hits) {
    const std::string id_key = u32_key_bytes(hit.doc_id);
    auto source = VIMO_TRY(store.doc_store().get(id_key, snapshot.doc_store));
    if (!source) {
      return std::unexpected(Error::data_corrupted("source of document [" +
                                                   std::to_string(hit.doc_id) + "] not found"));
    }
    auto fields = document_source_from_json(*source);
    if (!fields) {
      return std::unexpected(
          Error(IoError::custom("Deserialization error: " + fields.error().to_string(),
                                std::make_error_code(std::errc::invalid_argument))));
    }
    IndexDocument doc;
    doc.id = hit.doc_id;
    doc.score = hit.score;
    doc.fields = std::move(*fields);
    auto key = VIMO_TRY(store.id_to_key().get(id_key, snapshot.id_to_key));
    if (key && !key->empty()) {
      if (auto bad = Error::check_utf8(*key)) return std::unexpected(std::move(*bad));
      doc.key = std::move(*key);
    }
    out.push_back(std::move(doc));
  }
  return out;
}

}  // namespace vimo::engine
