#include "lib/engine/src/writer/document_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <iterator>
#include <vector>

#include "lib/common/try.h"
#include "lib/engine/src/store/disk/document_json.h"

namespace vimo::engine {
namespace {

Error already_exists(DocumentIdentifier doc) {
  return WriterError(WriterError::DocumentAlreadyExits{std::move(doc)});
}

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The documents a run settles and buffers side by side before it looks at the field
// indexes' buffer again (the run ends where the buffer would pass twice the threshold).
constexpr std::size_t kSideBySideChunk = 512;
// A chunk with fewer settled documents is buffered on the calling thread alone.
constexpr std::size_t kSideBySideMinimum = 16;

// The values of a chunk's documents under one top-level property of the schema: those whose
// name is the property's or starts with it and a dot. flatten_document_fields writes them
// only into indexes under that property's path, so two groups never reach the same field
// index and may be buffered on two threads.
struct FieldGroup {
  std::string_view segment;
  // One past the last document (among the chunk's settled ones) handed to an index.
  std::size_t reached_end = 0;
  std::size_t failed_slot = kNone;
  std::string_view failed_name;
  std::optional<Error> error;
  std::exception_ptr thrown;
};

// Threads that help the calling thread through a run's chunks: started once, woken for each
// chunk. A helper that wakes after the calling thread has closed the chunk does nothing, so
// a busy machine costs no wait for a helper that never got a processor.
class Crew {
 public:
  ~Crew() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    helpers_.clear();  // joined
  }
  // Runs `own` on this thread and `work` on up to `helpers` more, each starting it at most
  // once; returns once every start has returned.
  void run(std::size_t helpers, const std::function<void()>& work,
           const std::function<void()>& own) {
    while (helpers_.size() < helpers) helpers_.emplace_back([this] { help(); });
    if (helpers > 0) {
      {
        std::lock_guard lock(mutex_);
        work_ = &work;
        open_ = helpers;
        ++round_;
      }
      wake_.notify_all();
    }
    std::exception_ptr thrown;
    try {
      own();
    } catch (...) {
      thrown = std::current_exception();  // again once no helper uses what `work` refers to
    }
    std::unique_lock lock(mutex_);
    open_ = 0;
    done_.wait(lock, [&] { return active_ == 0; });
    work_ = nullptr;
    if (thrown) std::rethrow_exception(thrown);
  }

 private:
  void help() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
      if (open_ == 0) continue;
      --open_;
      ++active_;
      const std::function<void()>* work = work_;
      lock.unlock();
      (*work)();
      lock.lock();
      if (--active_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::uint64_t round_ = 0;
  std::size_t open_ = 0;    // helpers that may still join the round
  std::size_t active_ = 0;  // helpers working
  bool stop_ = false;
  const std::function<void()>* work_ = nullptr;
  std::vector<std::jthread> helpers_;  // last: joined before the rest goes
};

}  // namespace

Result<std::uint32_t> kvstore_first_free_id(const KVStore& id_to_key) {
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
  if (candidate > kMaxDocId) return std::unexpected(Error(WriterError(WriterError::IndexFull{})));
  return static_cast<std::uint32_t>(candidate);
}

Result<std::uint32_t> DocumentWriter::settle(
    const IndexDocument& document, const std::unordered_set<std::uint32_t>* unput_ids,
    const std::unordered_set<std::string_view>* unput_keys) {
  if (document.id && *document.id > kMaxDocId) {
    return std::unexpected(Error(WriterError(
        WriterError::Error{"document id " + std::to_string(*document.id) + " is out of range"})));
  }
  if (document.id && ((unput_ids != nullptr && unput_ids->contains(*document.id)) ||
                      store_->id_to_key().contains(u32_key_bytes(*document.id))))
    return std::unexpected(already_exists(DocumentIdentifier::id(*document.id)));
  if (document.key && ((unput_keys != nullptr && unput_keys->contains(*document.key)) ||
                       store_->key_to_id().contains(*document.key)))
    return std::unexpected(already_exists(DocumentIdentifier::key(*document.key)));
  if (document.id) return *document.id;
  return first_free_id(unput_ids);
}

Result<std::uint32_t> DocumentWriter::prepare(const IndexDocument& document) {
  const std::uint32_t id = VIMO_TRY(settle(document));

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
  VIMO_TRY(store_->id_to_key().put(id_bytes, document.key.value_or("")));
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
  KVStore* const stores[] = {&store_->id_to_key(), &store_->key_to_id(), &store_->doc_store()};
  for (KVStore* kv : stores) kv->begin_batch();

  // Every document is settled and put into the stores' batches as create would; the log's
  // record of each goes before its puts, as in create. The field indexes flush once the run
  // is written, so the run ends early only where its buffers would pass twice the threshold:
  // a batch of ordinary size is one run, written in one write and one sync per file, even
  // when the threshold falls inside it.
  std::vector<WalRecord> records;
  std::vector<std::uint32_t> taken;
  if (store_->flush_threads() > 1) {
    buffer_side_by_side(documents, out, records, taken);
  } else {
    buffer_one_at_a_time(documents, out, records, taken);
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

void DocumentWriter::buffer_one_at_a_time(std::span<const IndexDocument> documents,
                                          std::vector<Result<std::uint32_t>>& out,
                                          std::vector<WalRecord>& records,
                                          std::vector<std::uint32_t>& taken) {
  const std::size_t threshold = store_->flush_threshold();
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
}

void DocumentWriter::buffer_side_by_side(std::span<const IndexDocument> documents,
                                         std::vector<Result<std::uint32_t>>& out,
                                         std::vector<WalRecord>& records,
                                         std::vector<std::uint32_t>& taken) {
  // A settled document: its place in `documents`, its id, the free-id hint before it was
  // settled, and (once buffered) where its result stands in `out`.
  struct Settled {
    std::size_t doc = 0;
    std::uint32_t id = 0;
    std::optional<std::uint32_t> hint_before;
    std::size_t out_index = 0;
  };
  // Documents from `first` on: per document its slot among `settled`, or why it was refused.
  struct Chunk {
    std::size_t first = 0;
    std::vector<Result<std::size_t>> results;
    std::vector<Settled> settled;
  };
  const std::size_t threshold = store_->flush_threshold();
  const auto full = [&] { return threshold != 0 && store_->buffered_bytes() >= 2 * threshold; };

  // Settles up to `limit` documents from `first` as one at a time would; the ids and keys of
  // `unput` (settled, not put yet) count as taken.
  const auto settle_chunk = [&](std::size_t first, std::span<const Settled> unput,
                                std::size_t limit) {
    std::unordered_set<std::uint32_t> unput_ids;
    std::unordered_set<std::string_view> unput_keys;
    for (const Settled& settled : unput) {
      unput_ids.insert(settled.id);
      if (const auto& key = documents[settled.doc].key) unput_keys.insert(*key);
    }
    Chunk chunk;
    chunk.first = first;
    while (first + chunk.results.size() < documents.size() && chunk.results.size() < limit) {
      const std::size_t doc = first + chunk.results.size();
      const IndexDocument& document = documents[doc];
      const std::optional<std::uint32_t> hint_before = free_id_hint_;
      auto id = settle(document, &unput_ids, &unput_keys);
      if (!id) {
        chunk.results.emplace_back(std::unexpected(std::move(id).error()));
        continue;
      }
      chunk.results.emplace_back(chunk.settled.size());
      chunk.settled.push_back(Settled{doc, *id, hint_before, 0});
      unput_ids.insert(*id);
      if (document.key) unput_keys.insert(*document.key);
    }
    return chunk;
  };
  // Puts the stored parts of `docs` in order, each after its log record, as one at a time
  // does. Returns the index of the first that failed (its ids rolled back, its result the
  // failure; forget_after drops its fields), or docs.size(). Touches no field index: other
  // threads may be buffering.
  const auto put_documents = [&](std::span<const Settled> docs) {
    for (std::size_t i = 0; i < docs.size(); ++i) {
      const Settled& settled = docs[i];
      records.push_back(WalRecord{WalRecord::Kind::Create, settled.id, {}});
      if (auto stored = put_stored(settled.id, documents[settled.doc]); !stored) {
        (void)roll_back_ids(settled.id);
        out[settled.out_index] = std::unexpected(std::move(stored).error());
        return i;
      }
      taken.push_back(settled.id);
    }
    return docs.size();
  };
  // After the put of unput[failed] failed, its fields go, and the documents after it settle
  // again, as they would one at a time (its id is free again): what they buffered goes, and
  // so do their results. Returns where the next document to settle stands.
  const auto forget_after = [&](std::span<const Settled> unput, std::size_t failed) {
    for (std::size_t i = failed; i < unput.size(); ++i) discard_fields(unput[i].id);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(unput[failed].out_index + 1), out.end());
    return unput[failed].doc + 1;
  };

  std::vector<FieldGroup> groups;
  for (const auto& [name, property] : context_->schema.properties())
    groups.push_back(FieldGroup{name, 0, kNone, {}, std::nullopt, nullptr});

  // Buffered and accepted by every field, not put yet: the calling thread puts them while
  // the next chunk is buffered, and settles the one after.
  std::vector<Settled> unput;
  // After a refused document the next chunk is small (a field that refuses every document
  // costs no more than one at a time); it doubles again with every chunk buffered whole.
  std::size_t chunk_limit = kSideBySideChunk;
  Crew crew;
  std::optional<Chunk> current = settle_chunk(0, {}, chunk_limit);
  while (current) {
    const Chunk& chunk = *current;
    for (FieldGroup& group : groups) group = FieldGroup{group.segment, 0, kNone, {}, std::nullopt, nullptr};
    // Each group wholly on one thread, its documents in order. A group stops at its first
    // refused value, the others past the first refused document (the documents after it
    // settle again).
    std::atomic<std::size_t> first_failed{kNone};
    std::atomic<std::size_t> next_group{0};
    std::atomic<bool> abandoned{false};
    const auto buffer_group = [&](FieldGroup& group) {
      const std::string_view segment = group.segment;
      for (std::size_t slot = 0; slot < chunk.settled.size(); ++slot) {
        if (slot > first_failed.load(std::memory_order_acquire) ||
            abandoned.load(std::memory_order_acquire))
          return;
        const Settled& settled = chunk.settled[slot];
        const FieldValue::Object& fields = documents[settled.doc].fields;
        for (auto it = fields.lower_bound(segment);
             it != fields.end() && it->first.starts_with(segment); ++it) {
          const std::string_view name = it->first;
          if (name.size() != segment.size() && name[segment.size()] != '.') continue;
          const Property* property = context_->schema.property_by_path(name);
          if (property == nullptr) continue;
          group.reached_end = slot + 1;
          auto written = flatten_document_fields(*store_, *context_, *property, std::nullopt,
                                                 settled.id, name, it->second);
          if (!written) {
            group.failed_slot = slot;
            group.failed_name = name;
            group.error = std::move(written).error();
            std::size_t seen = first_failed.load(std::memory_order_relaxed);
            while (slot < seen && !first_failed.compare_exchange_weak(
                                      seen, slot, std::memory_order_acq_rel)) {
            }
            return;
          }
        }
      }
    };
    const auto buffer_groups = [&] {
      for (;;) {
        const std::size_t g = next_group.fetch_add(1, std::memory_order_relaxed);
        if (g >= groups.size()) return;
        try {
          buffer_group(groups[g]);
        } catch (...) {
          groups[g].thrown = std::current_exception();
          abandoned.store(true, std::memory_order_release);
        }
      }
    };
    const std::optional<std::uint32_t> hint_before_next = free_id_hint_;
    std::optional<Chunk> next;
    std::size_t put_failed = unput.size();
    const std::size_t threads =
        chunk.settled.size() < kSideBySideMinimum
            ? 1
            : std::clamp<std::size_t>(groups.size(), 1, store_->flush_threads());
    crew.run(threads - 1, buffer_groups, [&] {
      // On this thread first: the previous chunk's stored parts and the next chunk's
      // identities (the stores and the field indexes share nothing). Should this chunk
      // refuse a document, the next one settles again.
      put_failed = put_documents(unput);
      if (put_failed < unput.size()) {
        abandoned.store(true, std::memory_order_release);
      } else if (const std::size_t end = chunk.first + chunk.results.size();
                 end < documents.size()) {
        next = settle_chunk(end, chunk.settled, std::min(kSideBySideChunk, 2 * chunk_limit));
      }
      buffer_groups();
    });
    for (const FieldGroup& group : groups)
      if (group.thrown) std::rethrow_exception(group.thrown);
    // Drops what the chunk's documents from `first_slot` on buffered.
    const auto discard_from = [&](std::size_t first_slot) {
      std::size_t reached_end = 0;
      for (const FieldGroup& group : groups) reached_end = std::max(reached_end, group.reached_end);
      for (std::size_t slot = first_slot; slot < reached_end; ++slot)
        discard_fields(chunk.settled[slot].id);
    };
    if (put_failed < unput.size()) {
      discard_from(0);
      const std::size_t from = forget_after(unput, put_failed);
      unput.clear();
      current.reset();
      if (from < documents.size() && !full()) current = settle_chunk(from, {}, chunk_limit);
      continue;
    }
    unput.clear();

    std::size_t resolved = chunk.results.size();
    const std::size_t failed = first_failed.load(std::memory_order_relaxed);
    const FieldGroup* refusal = nullptr;
    if (failed != kNone) {
      // The document fails on the first of its names that failed, as one at a time would;
      // its id is free again.
      for (const FieldGroup& group : groups)
        if (group.failed_slot == failed &&
            (refusal == nullptr || group.failed_name < refusal->failed_name))
          refusal = &group;
      discard_from(failed);
      const Settled& refused = chunk.settled[failed];
      free_id_hint_ = documents[refused.doc].id ? refused.hint_before
                                                : std::optional<std::uint32_t>(refused.id);
      resolved = refused.doc + 1 - chunk.first;
      chunk_limit = 1;
      next.reset();
    } else {
      chunk_limit = std::min(kSideBySideChunk, 2 * chunk_limit);
    }
    for (std::size_t i = 0; i < resolved; ++i) {
      const Result<std::size_t>& result = chunk.results[i];
      if (!result) {
        out.emplace_back(std::unexpected(result.error()));
      } else if (*result == failed) {
        out.emplace_back(std::unexpected(*refusal->error));
      } else {
        Settled document = chunk.settled[*result];
        document.out_index = out.size();
        out.emplace_back(document.id);
        unput.push_back(document);
      }
    }
    const std::size_t pos = chunk.first + resolved;
    if (pos >= documents.size() || ((!records.empty() || !unput.empty()) && full())) {
      if (next) free_id_hint_ = hint_before_next;  // its documents wait for the next run
      current.reset();
    } else if (next) {
      current = std::move(next);
    } else {
      current = settle_chunk(pos, unput, chunk_limit);
    }
  }
  if (const std::size_t failed = put_documents(unput); failed < unput.size())
    (void)forget_after(unput, failed);  // the next run settles them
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

Result<std::uint32_t> DocumentWriter::first_free_id(
    const std::unordered_set<std::uint32_t>* unput) {
  // The smallest free id only grows while ids are only taken, so the scan of every key
  // runs once and later creations step on from the last answer.
  if (!free_id_hint_) free_id_hint_ = VIMO_TRY(kvstore_first_free_id(store_->id_to_key()));
  std::uint64_t candidate = *free_id_hint_;
  while (candidate <= kMaxDocId &&
         ((unput != nullptr && unput->contains(static_cast<std::uint32_t>(candidate))) ||
          store_->id_to_key().contains(u32_key_bytes(static_cast<std::uint32_t>(candidate)))))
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
