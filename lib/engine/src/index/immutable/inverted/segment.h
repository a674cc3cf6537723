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
// After an opening, warm_up() has the background thread touch the posting file's pages;
// until it has reached a term's blocks, a search reads them into memory by positioned reads
// (at most kMaxCopiedBytes at a time) instead of faulting the mapping's pages in (WarmMark).
//
// A segment is immutable after opening and shared (std::shared_ptr) by the index and by
// the iterators made from it; any thread may read it. A postings iterator belongs to one
// search on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/engine/src/dictionary/term_dictionary.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/index/immutable/inverted/block.h"
#include "lib/engine/src/index/immutable/inverted/segment_files.h"
#include "lib/engine/src/kvstore/file_system.h"
#include "lib/engine/src/search/iterator/doc_id_iterator.h"

namespace vimo::engine {

// A block read failure, as every caller that reaches the block sees it (the engine error
// `Object` around the cause).
Error posting_read_error(Error cause);

class InvertedSegment {
 public:
  // inverted_segment_open: IOError for files that cannot be read, FstError for a bad term
  // dictionary, BinaryCodecError for a meta file too short for its term count (other damage
  // to it is the BinaryCodecError of the queries that reach the damaged entry), DataCorrupted when
  // the dictionary and the meta disagree on the number of terms.
  static Result<std::shared_ptr<const InvertedSegment>> open(FileSystem& fs,
                                                             const std::filesystem::path& field_dir,
                                                             std::uint64_t number);

  // A segment from parts already in memory (the segment writer's path: the meta over the
  // bytes it wrote).
  InvertedSegment(FileSystem& fs, std::filesystem::path path, std::uint64_t number,
                  TermDictionary dictionary, PostingsMetaReader meta,
                  std::optional<InvertedIndexStatistics> statistics);
  ~InvertedSegment();

  // Has the process's background thread map the posting file and touch its first pages
  // (at most kWarmUpBytes), so that the searches after an opening find them in memory.
  // Once per segment; closing the segment stops it.
  void warm_up() const;
  static constexpr std::uint64_t kWarmUpBytes = std::uint64_t{32} << 20;
  // The posting bytes from `start` to `end`, cut at the end of the file (`file_size`, the
  // mapping's) and at kMaxCopiedBytes, read into memory when the warm-up is yet to touch
  // them; null otherwise, or when they do not read (the mapping then serves them, and
  // reports what is wrong with them).
  std::shared_ptr<const std::string> cold_posting_copy(std::uint64_t start, std::uint64_t end,
                                                       std::uint64_t file_size) const;
  static constexpr std::uint64_t kMaxCopiedBytes = std::uint64_t{64} << 10;

  // Whether the segment opened with a checkpoint that checked and still serves every
  // lookup (no group of meta entries failing), or has written one since.
  bool checkpoint_good() const;
  // Writes n.checkpoint for the segment as it stands (walking the whole meta when it has
  // to); nothing when the meta's term ids are not 0..count-1. IOError and the meta's
  // errors as they come.
  Result<void> write_checkpoint() const;
  // The spacing of the meta entries a checkpoint records.
  static constexpr std::uint32_t kCheckpointStride = 32;

  std::uint64_t number() const { return number_; }
  const std::filesystem::path& path() const { return path_; }
  const TermDictionary& dictionary() const { return dictionary_; }
  const PostingsMetaReader& postings_meta() const { return meta_; }
  // The statistics the segment was written with (read from n.statistics when the segment
  // was opened from disk): IOError or JsonError when that file does not read.
  Result<InvertedIndexStatistics> statistics() const;

  // The bytes of the posting file, opened on first use; a failure comes as block reads
  // report theirs (posting_read_error).
  Result<std::span<const char>> posting_bytes() const;
  // The block at `range`, read in place; its key must be `block_key`.
  Result<BlockReader> block_reader(std::uint8_t block_key, BlockRange range) const;
  // The same, in `bytes` (what posting_bytes() returned).
  static Result<BlockReader> block_reader(std::span<const char> bytes, std::uint8_t block_key,
                                          BlockRange range);
  // block_reader into `reader`, reused: the same checks and errors, and nothing built on
  // success.
  static Result<void> read_block(std::span<const char> bytes, std::uint8_t block_key,
                                 BlockRange range, BlockReader& reader) {
    if (range.end <= bytes.size() && range.start <= range.end &&
        reader.reset(bytes.subspan(range.start, range.end - range.start)) ==
            BlockReader::Opened::kOk &&
        reader.block_key() == block_key) {
      return {};
    }
    auto checked = block_reader(bytes, block_key, range);  // the same checks, for their error
    if (!checked) return std::unexpected(std::move(checked).error());
    reader = *checked;
    return {};
  }
  // The block at `range`, decoded whole (for inspection; searches read blocks in place).
  Result<SharedBlock> block(std::uint8_t block_key, BlockRange range) const;

  // Every posting of the segment as (doc, score), term by term in id order, term i's at
  // [starts[i], starts[i + 1]): a dense copy of the posting file without the occurrences,
  // which a union over a range of ranked term ids reads instead of the terms' blocks.
  struct FlatPostings {
    std::vector<std::uint32_t> starts;  // one per term and one more
    std::vector<ScoredDoc> entries;
  };
  static constexpr std::size_t kMaxFlatPostings = std::size_t{1} << 21;  // 16 MiB of entries
  // Built once, on first use, when the term ids are ranked, the segment holds at most
  // kMaxFlatPostings postings and every block reads; null otherwise (a damaged block then
  // fails only the searches that reach its term, through the blocks). A posting file that
  // does not open fails the call (the next one tries again).
  Result<const FlatPostings*> flat_postings() const;

  // The term dictionary decoded whole (transducer::FlatFst), which automaton walks visit
  // nodes of far more cheaply than the image's: built once, on the first walk that asks,
  // for dictionaries of at most kMaxFlatDictionary bytes; null for larger ones and for those
  // the flat form does not fit (their walks read the image). A dictionary that does not
  // decode fails the call (a damaged one is refused when the segment opens).
  static constexpr std::size_t kMaxFlatDictionary = std::size_t{16} << 20;
  Result<const transducer::FlatFst*> flat_dictionary() const;

  // True when the term ids number the terms in ascending byte order from 0, as the segment
  // writer assigns them: the terms between two bounds are then a range of ids, found with two
  // descents of the dictionary instead of a walk, and each looked up in the meta by its id
  // (a meta that lacks one fails the search that reaches it, as a walk's would). Found out
  // once, on first use, by walking the dictionary; the walk's error when it does not read.
  Result<bool> ranked_term_ids() const;

 private:
  FileSystem& fs_;
  std::filesystem::path path_;
  std::uint64_t number_;
  TermDictionary dictionary_;
  PostingsMetaReader meta_;
  std::optional<InvertedIndexStatistics> statistics_;
  mutable std::atomic<bool> checkpoint_settled_{false};  // written, or none can be
  mutable std::mutex posting_mutex_;
  mutable std::shared_ptr<const FileView> posting_;
  mutable std::unique_ptr<File> posting_file_;  // posting_'s file, for positioned reads
  mutable WarmMark posting_warmth_;
  mutable std::once_flag warm_up_once_;
  mutable std::unique_ptr<WarmUpPass> warm_up_;
  mutable std::mutex ranked_mutex_;
  mutable std::optional<bool> ranked_;
  mutable std::mutex flat_mutex_;
  mutable bool flat_built_ = false;
  mutable std::unique_ptr<const FlatPostings> flat_;
  mutable std::mutex flat_dictionary_mutex_;
  mutable bool flat_dictionary_built_ = false;
  mutable std::unique_ptr<const transducer::FlatFst> flat_dictionary_;
};

// The doc id of the first document a block can hold.
inline DocId posting_block_base(std::uint16_t segment_key, std::uint8_t block_key) {
  return (DocId{segment_key} << 16) | (DocId{block_key} << 8);
}

// The doc-id bounds of a term's postings from its meta entry alone: no document lies below
// the first or above the second.
inline std::pair<DocId, DocId> term_doc_bounds(const TermPostings& postings) {
  // The meta reader guarantees a posting segment and a block for every term.
  const PostingSegmentEntry first = postings.first();
  const PostingSegmentEntry last = postings.last();
  return {posting_block_base(first.key(), first.block_key(0)),
          posting_block_base(last.key(), last.block_key(last.block_count() - 1)) | 0xFF};
}

// Calls visit(doc, score) for every document of a term, in ascending doc ids, reading its
// blocks in place from `bytes` (the segment's posting file); stops at the first block that
// does not read and returns its error, as a postings iterator would.
template <class Visit>
Result<void> for_each_posting(std::span<const char> bytes, const TermPostings& postings,
                              Visit&& visit) {
  BlockReader block;
  BlockRecord record;
  PostingSegmentEntry segment = postings.first();
  for (std::size_t s = 0; s < postings.segment_count; ++s) {
    if (s > 0) segment = segment.next();
    for (std::size_t b = 0, n = segment.block_count(); b < n; ++b) {
      const std::uint8_t block_key = segment.block_key(b);
      if (auto read = InvertedSegment::read_block(bytes, block_key, segment.block_range(b), block);
          !read) {
        return read;
      }
      const DocId base = posting_block_base(segment.key(), block_key);
      for (;;) {
        const BlockReader::Step step = block.next(record);
        if (step == BlockReader::Step::kEnd) break;
        if (step == BlockReader::Step::kShort) {
          return std::unexpected(posting_read_error(short_posting_block()));
        }
        visit(base | record.offset, record.score());
      }
    }
  }
  return {};
}

// The postings of one term in one segment: yields (doc id, stored score) in ascending doc
// ids, block by block. Besides next_batch it can be driven directly, as the per-field
// unions, intersections and phrases do: doc() is the document it stands on, seek() moves to
// the first document at or above a target without reading the blocks it jumps over, and
// record() gives the current document's occurrences. A block that fails to read is the
// error of the call that reaches it, wrapped as the engine error `Object`.
class PostingsIterator final : public DocIdIterator {
 public:
  // Made by segment_postings. REQUIRES: `postings` is the term's entry in the segment's meta;
  // `first` reads its first block.
  // `copy`, when given, holds posting bytes from `base` on (some of the term's blocks, read
  // into memory), which are read from there instead of `bytes`.
  PostingsIterator(std::shared_ptr<const InvertedSegment> segment, std::span<const char> bytes,
                   const TermPostings& postings, BlockReader first,
                   std::shared_ptr<const std::string> copy = nullptr, std::uint64_t base = 0);

  // A block wholly inside the window whose maximum score lies at or below the search's score
  // floor (search_score_floor) gives its documents from its document set, each with that
  // maximum, without reading their records.
  Result<ContinuePoint> next_batch(DocId low, DocId high, std::vector<ScoredDoc>& out) override;
  // Probes each document: blocks without one are jumped over by the meta, and a block's
  // document set tells whether it holds one; records are read only up to a kept document
  // whose score is asked for, and not in a block whose maximum lies at or below the floor
  // (that maximum is its score then).
  Result<ContinuePoint> filter_batch(std::vector<ScoredDoc>& docs, bool take_scores,
                                     std::vector<ScoredDoc>& scratch) override;
  // The bytes of the term's blocks: a term in every block of a segment may still hold a
  // tenth as many documents as another such term, and its blocks are that much smaller.
  std::uint64_t cost() const override;

  bool exhausted() const { return exhausted_; }
  // REQUIRES: not exhausted.
  DocId doc() const { return doc_; }
  float score() const { return record_.score(); }
  // The current document's record, read in place: its occurrences' positions ascend.
  // REQUIRES: not exhausted.
  const BlockRecord& record() const { return record_; }
  // Moves to the next document.
  Result<void> advance() {
    if (exhausted_) return {};
    return step();
  }
  // Moves to the first document >= target (no move when already there).
  Result<void> seek(DocId target) {
    if (exhausted_ || doc_ >= target) return {};
    return seek_forward(target);
  }
  // The number of blocks of the term (a cost estimate).
  std::size_t block_count() const;
  // No document of the term lies above this one (from the meta, without reading blocks).
  DocId last_possible_doc() const;

 private:
  Result<void> enter_block();
  // Reads the next record of the current block, moving on to the next block when it is used
  // up; marks the iterator exhausted after the last one. The step within a block is inline.
  Result<void> step() {
    for (;;) {
      switch (block_.next(record_)) {
        case BlockReader::Step::kRecord:
          doc_ = block_base_ | record_.offset;
          return {};
        case BlockReader::Step::kShort:
          exhausted_ = true;
          return std::unexpected(posting_read_error(short_posting_block()));
        case BlockReader::Step::kEnd:
          break;
      }
      if (auto entered = next_block(); !entered || exhausted_) return entered;
    }
  }
  // Enters the block after the current one; marks the iterator exhausted after the last.
  Result<void> next_block();
  // seek() when the target lies ahead.
  Result<void> seek_forward(DocId target);
  // Enters the first block that can hold `target` or a later document, on its first
  // document, jumping over blocks by the meta. REQUIRES: target beyond the current block.
  Result<void> enter_block_of(DocId target);

  std::shared_ptr<const InvertedSegment> segment_;
  std::span<const char> bytes_;        // segment_'s posting file
  std::shared_ptr<const std::string> copy_;  // blocks read into memory, from base_ on
  std::uint64_t base_ = 0;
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
// The same from the term's meta entry (one of the segment's) and the posting file's bytes.
Result<PostingsIterator> term_postings(std::shared_ptr<const InvertedSegment> segment,
                                       std::span<const char> bytes, const TermPostings& postings);

}  // namespace vimo::engine
