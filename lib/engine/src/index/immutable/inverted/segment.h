// InvertedSegment: one flushed segment of a text field as read: its term dictionary, its
// postings meta and its statistics; and the postings iterator, which walks one term's
// documents in doc-id order with their stored scores.
//
// Opening opens n.term_dictionary (mapped on the real file system; its checksum is verified)
// and reads the term count at the start of n.meta, which must equal the dictionary's; the
// postings meta is read in place (PostingsMetaReader, segment_files.h): queries read n.meta
// as far as the terms they look up and note where each term's entry lies, and a term's
// entry is read where it lies, never decoded. n.statistics, which no search needs,
// is read only when asked for. The posting file is opened when a query first
// reaches it and its content kept as a FileView (mapped on the real file system; a written
// segment's files never change); a file that cannot be opened is an error of that query, and
// the next one tries again. Blocks are read in place from that view (BlockReader): a block
// range outside the file, a bad block or a short record is an error, never a misread.
//
// A segment is immutable after opening and shared (std::shared_ptr) by the index and by
// the iterators made from it; any thread may read it. A postings iterator belongs to one
// search on one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "lib/engine/src/dictionary/term_dictionary.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/index/immutable/inverted/block.h"
#include "lib/engine/src/index/immutable/inverted/segment_files.h"
#include "lib/engine/src/kvstore/file_system.h"
#include "lib/engine/src/search/iterator/doc_id_iterator.h"

namespace vimo::engine {

class InvertedSegment {
 public:
  // inverted_segment_open: IOError for files that cannot be read, FstError for a bad term
  // dictionary, BinaryCodecError for a meta file too short for its term count (other damage
  // to it is the BinaryCodecError of the queries that reach the damaged entry), DataCorrupted when
  // the dictionary and the meta disagree on the number of terms.
  static Result<std::shared_ptr<const InvertedSegment>> open(FileSystem& fs,
                                                             const std::filesystem::path& field_dir,
                                                             std::uint64_t number);

  // A segment from parts already in memory (the segment writer's path).
  InvertedSegment(FileSystem& fs, std::filesystem::path path, std::uint64_t number,
                  TermDictionary dictionary, const PostingsMeta& meta,
                  std::optional<InvertedIndexStatistics> statistics);
  InvertedSegment(FileSystem& fs, std::filesystem::path path, std::uint64_t number,
                  TermDictionary dictionary, PostingsMetaReader meta,
                  std::optional<InvertedIndexStatistics> statistics);

  std::uint64_t number() const { return number_; }
  const std::filesystem::path& path() const { return path_; }
  const TermDictionary& dictionary() const { return dictionary_; }
  const PostingsMetaReader& postings_meta() const { return meta_; }
  // The statistics the segment was written with (read from n.statistics when the segment
  // was opened from disk): IOError or JsonError when that file does not read.
  Result<InvertedIndexStatistics> statistics() const;

  // The bytes of the posting file, opened on first use.
  Result<std::span<const char>> posting_bytes() const;
  // The block at `range`, read in place; its key must be `block_key`.
  Result<BlockReader> block_reader(std::uint8_t block_key, BlockRange range) const;
  // The same, in `bytes` (what posting_bytes() returned).
  static Result<BlockReader> block_reader(std::span<const char> bytes, std::uint8_t block_key,
                                          BlockRange range);
  // The block at `range`, decoded whole (for inspection; searches read blocks in place).
  Result<SharedBlock> block(std::uint8_t block_key, BlockRange range) const;

 private:
  FileSystem& fs_;
  std::filesystem::path path_;
  std::uint64_t number_;
  TermDictionary dictionary_;
  PostingsMetaReader meta_;
  std::optional<InvertedIndexStatistics> statistics_;
  mutable std::mutex posting_mutex_;
  mutable std::shared_ptr<const FileView> posting_;
};

// The postings of one term in one segment: yields (doc id, stored score) in ascending doc
// ids, block by block. Besides next_batch it can be driven directly, as the per-field
// unions, intersections and phrases do: doc() is the document it stands on, seek() moves to
// the first document at or above a target without reading the blocks it jumps over, and
// positions() reads the current document's occurrences. A block that fails to read is the
// error of the call that reaches it, wrapped as the engine error `Object`.
class PostingsIterator final : public DocIdIterator {
 public:
  // Made by segment_postings. REQUIRES: `postings` is the term's entry in the segment's meta;
  // `first` reads its first block.
  PostingsIterator(std::shared_ptr<const InvertedSegment> segment, std::span<const char> bytes,
                   const TermPostings& postings, BlockReader first);

  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override;

  bool exhausted() const { return exhausted_; }
  // REQUIRES: not exhausted.
  DocId doc() const { return doc_; }
  float score() const { return record_.score(); }
  // The positions of the current document's occurrences, ascending. REQUIRES: not exhausted.
  void positions(std::vector<std::uint32_t>& out) const;
  // Moves to the next document.
  Result<void> advance();
  // Moves to the first document >= target (no move when already there).
  Result<void> seek(DocId target);
  // The number of blocks of the term (a cost estimate).
  std::size_t block_count() const;
  // No document of the term lies above this one (from the meta, without reading blocks).
  DocId last_possible_doc() const;

 private:
  Result<void> enter_block();
  Result<void> step();

  std::shared_ptr<const InvertedSegment> segment_;
  std::span<const char> bytes_;        // segment_'s posting file
  TermPostings postings_;              // inside segment_'s meta
  PostingSegmentEntry segment_entry_;  // the posting segment at segment_index_
  std::size_t segment_index_ = 0;
  std::size_t block_index_ = 0;
  DocId block_base_ = 0;
  BlockReader block_;
  BlockRecord record_;
  DocId doc_ = 0;
  bool exhausted_ = false;
};

// segment_postings: the term's postings positioned on its first document; none when the
// meta has no entry for the term; the error of a meta that does not read, or the read error
// of the first block.
Result<std::optional<PostingsIterator>> segment_postings(
    std::shared_ptr<const InvertedSegment> segment, std::uint32_t term_id);

}  // namespace vimo::engine
