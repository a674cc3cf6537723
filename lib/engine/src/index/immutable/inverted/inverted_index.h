// InvertedIndex: the index of one text field: the flushed segments listed in the field
// directory's meta.json, plus the field store that buffers documents until the next flush.
//
// The four field-index operations: snapshot (the segment counter), write (analyse and
// buffer one value), search (the leaf query on every visible segment, joined in one union)
// and flush (write the buffered documents as a new segment).
//
// Flushing is crash-safe and loses nothing: the segment's four files are written and synced
// first, then meta.json is replaced atomically (temporary file, sync, rename) with the new
// list, and only then does the index change in memory. When any step fails the buffered
// documents stay in the field store and the next flush writes the same segment number again,
// overwriting the unlisted leftovers. Files not listed in meta.json are never read.
//
// Bounded segments: after an explicit flush, segments of like size are merged
// (merge_segments) once kMergeFactor of them are alike (posting files within a factor of
// kMergeFactor of each other), so an index that grows by many small loads is searched in a
// few segments. During a bulk load the early flushes write no segment but runs (sorted,
// unscored, unsynced files under runs/, write_run), and the load's explicit flush merges
// them into one segment in one pass, so each posting is scored and written to a segment
// once. A merge is
// published as a flush is (the merged segment's files synced, then meta.json listing it in
// place of its inputs); a crash before that leaves the inputs listed. The inputs' files are
// emptied once no snapshot holds them, never while a search may still read them. A merge that
// fails changes nothing and is tried again after the next flush.
//
// Threads: write and flush need exclusive access (the store's write lock); snapshot and
// search only read and may run together, not during a write or flush. Iterators returned by
// search share the segments and stay valid after the index changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lib/engine/src/analysis/analyzer.h"
#include "lib/engine/src/document/field_value.h"
#include "lib/engine/src/document/property.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/index/immutable/inverted/field_search.h"
#include "lib/engine/src/index/immutable/inverted/field_store.h"
#include "lib/engine/src/index/immutable/inverted/segment.h"
#include "lib/engine/src/kvstore/file_system.h"
#include "lib/engine/src/search/iterator/doc_id_iterator.h"
#include "lib/engine/src/search/query/query.h"

namespace vimo::engine {

// What a search may see: the segments published when the snapshot was taken, and the
// segment counter at that time.
struct InvertedIndexSnapshot {
  std::uint64_t segment_counter = 0;
  std::vector<std::shared_ptr<const InvertedSegment>> segments;
};

// How many segments of like size are merged into one.
inline constexpr std::size_t kMergeFactor = 4;

class InvertedIndex {
 public:
  // inverted_index_open: the field directory is `index_dir / field_id`. Without meta.json
  // the directory and a meta.json listing no segment are created. Errors: IOError, JsonError
  // for a bad meta.json, DataCorrupted for a segment listed twice, and the first segment's
  // open error.
  static Result<std::unique_ptr<InvertedIndex>> open(FileSystem& fs,
                                                     const std::filesystem::path& index_dir,
                                                     std::uint16_t field_id);

  InvertedIndexSnapshot snapshot() const { return {segment_counter_, segments_}; }

  // text_field_write: buffers the tokens of one value of document `doc_id`. `field` names
  // the field in errors.
  Result<void> write(const AnalyzerRegistry& analyzers, std::string_view field,
                     const Property& property, std::uint32_t doc_id, const FieldValue& value);

  // text_field_search: a union (batch 512) over the visible segments' results; never none.
  Result<DocIdIteratorPtr> search(const TextSearchContext& context, const Query& query,
                                  const InvertedIndexSnapshot& snapshot) const;

  // text_field_flush: success without writing a segment when no document is buffered.
  // An explicit flush, even of nothing, also gives the segments without a good checkpoint
  // one (best effort).
  // `Flush::kEarly` is a flush the writer makes on its own to bound its buffer: it writes
  // the buffered documents as a run and publishes nothing (published_generation stays; the
  // documents are searchable after the next explicit flush, and after a crash recovery
  // indexes them again). An explicit one (kExplicit) ends a load: its runs and buffered
  // documents become one segment, which takes in every segment of the field when the load
  // holds a third of its postings or more, so a bulk load is searched in one segment; an
  // index that grows by small loads keeps its larger segments and merges by size alone.
  enum class Flush : std::uint8_t { kExplicit, kEarly };
  Result<void> flush(Flush kind = Flush::kExplicit);
  // Roughly the memory the buffered documents take.
  std::size_t buffered_bytes() const { return field_store_->memory_bytes(); }
  // A number that grows with every publication: the largest listed segment number + 1 (0
  // without segments), which is also the segment count of an index never merged.
  std::uint64_t published_generation() const;
  // Whether early flushes wrote runs that no explicit flush has published yet.
  bool holds_runs() const { return !runs_.empty(); }
  // Drops what `doc_id` buffered since the last flush.
  void discard(std::uint32_t doc_id) { field_store_->discard(doc_id); }

  const std::filesystem::path& field_dir() const { return field_dir_; }
  const std::vector<std::shared_ptr<const InvertedSegment>>& segments() const { return segments_; }
  const std::vector<std::uint64_t>& segment_numbers() const { return segment_numbers_; }
  const FieldStore& field_store() const { return *field_store_; }
  std::uint64_t segment_counter() const { return segment_counter_; }

 private:
  InvertedIndex(FileSystem& fs, std::filesystem::path field_dir);
  void write_segment_checkpoints() const;
  // Merges segments of like size while `factor` of them are alike.
  Result<void> merge_segments_of_like_size(std::size_t factor);
  // The posting-file size of every segment into posting_sizes_.
  Result<void> learn_posting_sizes();
  // Replaces the segments at `picked` (positions in segments_) by one merged segment, which
  // also takes `buffered`'s documents when given (the field store, then emptied).
  // `runs` join it too.
  Result<void> merge(const std::vector<std::size_t>& picked, const FieldStore* buffered = nullptr,
                     std::span<const std::filesystem::path> runs = {});
  // Empties the run files once merged.
  void drop_runs();
  // Empties the files of merged-away segments that nothing holds any more.
  void release_retired();

  FileSystem& fs_;
  std::filesystem::path field_dir_;
  std::unique_ptr<FieldStore> field_store_;
  std::vector<std::shared_ptr<const InvertedSegment>> segments_;
  std::vector<std::uint64_t> segment_numbers_;
  std::uint64_t segment_counter_ = 1;
  std::vector<std::uint64_t> posting_sizes_;  // by position in segments_; 0: not known yet
  std::vector<std::filesystem::path> runs_;  // written by early flushes since the last explicit one
  std::uint64_t run_bytes_ = 0;              // their size
  // Segments merged into another, their files emptied once no snapshot holds them.
  std::vector<std::pair<std::weak_ptr<const InvertedSegment>, std::filesystem::path>> retired_;
};

}  // namespace vimo::engine
