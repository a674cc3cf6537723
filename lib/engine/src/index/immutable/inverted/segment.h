// InvertedSegment: one flushed segment of a text field as read: its term dictionary, its
// postings meta, its statistics and a cache of decoded posting blocks; and the postings
// iterator, which walks one term's documents in doc-id order with their stored scores.
//
// Opening reads n.meta and n.statistics whole and opens n.term_dictionary (mapped on the
// real file system; its checksum is verified, and its term count must equal the meta's).
// Posting blocks are read from n.posting only when a query reaches them. The first load opens
// the file and learns its size; the segment keeps that handle (a written segment's files never
// change), so later loads only check the block's byte range against the size, read exactly
// that range and decode it. A short read or a bad block is an error, never a zero-filled
// block; a file that cannot be opened is an error of that load, and the next load tries again.
//
// A segment is immutable after opening and shared (std::shared_ptr) by the index and by
// the iterators made from it; any thread may read it (the block cache is thread-safe). A
// postings iterator belongs to one search on one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/engine/src/dictionary/term_dictionary.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/index/immutable/inverted/block.h"
#include "lib/engine/src/index/immutable/inverted/block_cache.h"
#include "lib/engine/src/index/immutable/inverted/segment_files.h"
#include "lib/engine/src/kvstore/file_system.h"
#include "lib/engine/src/search/iterator/wrapper.h"

namespace vimo::engine {

class InvertedSegment {
 public:
  // inverted_segment_open: IOError for files that cannot be read, FstError for a bad term
  // dictionary, BinaryCodecError for a bad meta file, JsonError for bad statistics,
  // DataCorrupted when the dictionary and the meta disagree on the number of terms.
  static Result<std::shared_ptr<const InvertedSegment>> open(FileSystem& fs,
                                                             const std::filesystem::path& field_dir,
                                                             std::uint64_t number);

  // A segment from parts already in memory (the segment writer's path).
  InvertedSegment(FileSystem& fs, std::filesystem::path path, std::uint64_t number,
                  TermDictionary dictionary, PostingsMeta meta, InvertedIndexStatistics statistics);

  std::uint64_t number() const { return number_; }
  const std::filesystem::path& path() const { return path_; }
  const TermDictionary& dictionary() const { return dictionary_; }
  const PostingsMeta& postings_meta() const { return meta_; }
  const InvertedIndexStatistics& statistics() const { return statistics_; }
  const BlockCache& cache() const { return cache_; }

  // postings_cache_get_with: the decoded block, from the cache or loaded once.
  Result<SharedBlock> block(std::uint32_t term_id, std::uint16_t segment_key,
                            std::uint8_t block_key, BlockRange range) const;

 private:
  Result<SharedBlock> load_block(std::uint8_t block_key, BlockRange range) const;
  // The open posting file and its size, opened on first use.
  Result<std::pair<const File*, std::uint64_t>> posting_file() const;

  FileSystem& fs_;
  std::filesystem::path path_;
  std::uint64_t number_;
  TermDictionary dictionary_;
  PostingsMeta meta_;
  InvertedIndexStatistics statistics_;
  mutable BlockCache cache_;
  mutable std::mutex posting_mutex_;
  mutable std::unique_ptr<File> posting_;
  mutable std::uint64_t posting_size_ = 0;
};

// The source of a postings iterator: yields (doc id, stored score) in ascending doc ids,
// moving block by block through the cache; a block that fails to load is returned as the
// error of that pull.
class PostingsSource {
 public:
  // Made by segment_postings. REQUIRES: `postings` is the term's entry in the segment's meta
  // and `first` its first block.
  PostingsSource(std::shared_ptr<const InvertedSegment> segment, std::uint32_t term_id,
                 const TermPostingsOffset* postings, SharedBlock first);

  Result<std::optional<ScoredDoc>> next();

 private:
  Result<void> enter_block();

  std::shared_ptr<const InvertedSegment> segment_;
  std::uint32_t term_id_;
  const TermPostingsOffset* postings_;  // inside segment_'s meta
  std::size_t segment_index_ = 0;
  std::size_t block_index_ = 0;
  SharedBlock block_;
  std::optional<BlockDocIter> offsets_;
  bool exhausted_ = false;
};

using PostingsIterator = WrapperIterator<PostingsSource>;

// segment_postings: the term's postings positioned on its first document; none when the
// meta has no entry for the term; the load error of the first block.
Result<std::optional<PostingsIterator>> segment_postings(
    std::shared_ptr<const InvertedSegment> segment, std::uint32_t term_id);

}  // namespace vimo::engine
