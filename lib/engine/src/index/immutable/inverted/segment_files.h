// The small files of a text field's index: the postings meta (n.meta), the segment
// statistics (n.statistics) and the field's list of segments (meta.json), with their
// encoders and checked decoders, and the names of a segment's files; and the reader of the
// postings meta that searches use (PostingsMetaReader), which reads it in place.
//
// n.meta (little-endian, fixed width, no names or padding): u64 term count; per term in
// ascending id: u32 term id, u64 term-header offset, u64 posting-segment count; per posting
// segment in ascending key: u16 key, u64 header offset, u64 block count; per block in
// ascending key: u8 key, u64 start, u64 end. Decoding checks every count against the bytes
// that remain, that keys ascend, that every term has a posting segment, every posting
// segment a block and every block range start <= end, so readers can rely on all of it.
//
// n.checkpoint (an addition; a segment without one, or with one that does not check, opens
// as before): where the meta's entries lie, so that a reopening need not walk it.
// Little-endian: u32 magic "SCKP", u16 version 1, u16 stride; u64 n.meta's size, u64 its
// term count, u64 n; then n u64: where the entries of terms 0, stride, 2*stride, ... start in
// n.meta, and where the last entry ends; then the u32 CRC-32C of every byte before it.
// Written only for a meta whose term ids are 0..count-1.
//
// n.statistics: {"total_terms_count":T,"total_doc_count":N,"document_length":{"3":2,...}}.
// meta.json: {"segments":[0,1,2]}; other keys are ignored, a missing or repeated
// `segments` is an error.
//
// Pure values and functions; any thread may call them. A PostingsMetaReader may be read from
// several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/engine/src/error/error.h"
#include "lib/engine/src/kvstore/file_system.h"

namespace vimo::engine {

inline constexpr std::string_view kInvertedMetaFileName = "meta.json";

// The byte range [start, end) of a block in the posting file.
struct BlockRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const BlockRange&, const BlockRange&) = default;
};

struct SegmentOffset {
  std::uint64_t offset = 0;
  std::vector<std::pair<std::uint8_t, BlockRange>> blocks;  // ascending block key
  friend bool operator==(const SegmentOffset&, const SegmentOffset&) = default;
};

struct TermPostingsOffset {
  std::uint64_t offset = 0;
  std::vector<std::pair<std::uint16_t, SegmentOffset>> segments;  // ascending key
  friend bool operator==(const TermPostingsOffset&, const TermPostingsOffset&) = default;
};

// Term id -> where its postings lie, ascending by term id.
class PostingsMeta {
 public:
  using Entry = std::pair<std::uint32_t, TermPostingsOffset>;

  PostingsMeta() = default;
  // REQUIRES: ascending, unique term ids.
  explicit PostingsMeta(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  const TermPostingsOffset* find(std::uint32_t term_id) const;
  std::size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }

  std::string encode() const;
  // Appends one term's entry as encode() writes it (after the u64 term count): for writers
  // that stream the file instead of holding every entry.
  static void encode_entry(std::string& out, std::uint32_t term_id, const TermPostingsOffset& term);
  // BinaryCodecError when the bytes are short or break the rules above.
  static Result<PostingsMeta> decode(std::span<const char> bytes);

  friend bool operator==(const PostingsMeta&, const PostingsMeta&) = default;

 private:
  std::vector<Entry> entries_;
};

// One posting segment of a term in n.meta, read in place: its key, its header offset and
// its blocks (key and byte range), ascending by key. REQUIRES: `at` is the start of an
// entry that PostingsMetaReader checked.
class PostingSegmentEntry {
 public:
  static constexpr std::size_t kHeaderBytes = 2 + 8 + 8;
  static constexpr std::size_t kBlockBytes = 1 + 8 + 8;

  explicit PostingSegmentEntry(const char* at) : at_(at) {}
  const char* address() const { return at_; }
  std::uint16_t key() const;
  std::uint64_t offset() const;
  std::size_t block_count() const;
  std::uint8_t block_key(std::size_t i) const;
  BlockRange block_range(std::size_t i) const;
  // The first block at or after `from` whose key is >= `key` (block_count() when none).
  std::size_t lower_bound_block(std::size_t from, std::uint8_t key) const;
  // The entry of the term's next posting segment. REQUIRES: there is one.
  PostingSegmentEntry next() const;

 private:
  const char* at_;
};

// A term's entry in n.meta, read in place: at least one posting segment, each with at
// least one block.
struct TermPostings {
  std::uint64_t offset = 0;  // the term header's offset in the posting file
  std::size_t segment_count = 0;
  std::size_t block_count = 0;  // over all its posting segments
  const char* first_segment = nullptr;
  const char* last_segment = nullptr;

  PostingSegmentEntry first() const { return PostingSegmentEntry(first_segment); }
  PostingSegmentEntry last() const { return PostingSegmentEntry(last_segment); }
};

// For readers that walk n.meta front to back themselves (a merge): checks the term entry at
// `start` of `loaded` (bytes of the file from some entry on; `file_size` counts the file
// from the same point) as PostingsMeta::decode would, `previous_id` the id of the entry
// before it, if any. Returns where the entry ends, or 0 when it runs past `loaded` while
// the file goes on (read more and ask again).
Result<std::size_t> check_postings_meta_entry(std::span<const char> loaded,
                                              std::uint64_t file_size, std::size_t start,
                                              std::optional<std::uint32_t> previous_id);
// The in-place view of a checked entry, and its term id.
TermPostings postings_meta_entry_view(const char* entry);
std::uint32_t postings_meta_entry_id(const char* entry);

// Where a meta's term entries start, every `stride` terms (see n.checkpoint above).
struct MetaEntryStarts {
  std::uint32_t stride = 0;
  std::uint64_t meta_size = 0;
  std::uint64_t term_count = 0;
  std::vector<std::uint64_t> starts;  // ceil(term_count / stride) + 1
  friend bool operator==(const MetaEntryStarts&, const MetaEntryStarts&) = default;
};

// The postings meta of an opened segment, read in place. Opening reads only the term count
// (and checks it against the file's size). Lookups read the file into memory, a MiB at a
// time, and walk its entries in order only as far as the term they ask for, making every
// check `PostingsMeta::decode` makes on each entry walked and noting where each term's entry
// starts (8 bytes per term); nothing is decoded per term. While the ids walked are 0..n-1
// (as the segment writer numbers terms) a term's entry is the one at its index; otherwise
// the walk goes to the end and the ids are searched. A broken entry is the BinaryCodecError
// of every lookup that reaches it; a read that fails is the error of that lookup, and the
// next one tries again. Lookups of entries already walked take no lock.
//
// Given where every `stride`-th entry starts (a segment's checkpoint), a lookup instead reads
// only the `stride` entries around its term, in one read, and checks them as the walk would
// (and that they are terms k*stride.. in order, ending where the next group starts); a
// group that does not check sends its lookups, and every later one, to the walk, which
// reports the damage if there is any.
class PostingsMetaReader {
 public:
  // IOError when the file cannot be read, BinaryCodecError for a bad term count. `starts`,
  // when given and matching the file's size and term count, are used as said above.
  static Result<PostingsMetaReader> open(std::unique_ptr<File> file,
                                         std::optional<MetaEntryStarts> starts = std::nullopt);
  // Over bytes already in memory (a segment just written).
  static PostingsMetaReader from_bytes(std::string bytes);

  // The term count the file starts with.
  std::uint64_t size() const;
  // The entry of `term_id`; none when the meta has no such term.
  Result<std::optional<TermPostings>> find(std::uint32_t term_id) const;
  // Where every `stride`-th entry starts, from a walk of the whole meta (one not walked yet
  // is walked through a window of a MiB, not read into memory); none when the term ids are
  // not 0..count-1. The walk's error when the meta does not read.
  Result<std::optional<MetaEntryStarts>> entry_starts(std::uint32_t stride) const;
  // Whether lookups read groups of entries by their starts (and none has failed).
  bool reads_by_starts() const;

 private:
  struct State;
  explicit PostingsMetaReader(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

// A postings meta read front to back, as a merge reads each input: lookups of ascending term
// ids walk on through a window (a chunk long, 256 KiB unless the opener says) that slides
// along the file, with every check of
// PostingsMetaReader's walk, so the meta is never in memory whole. A lookup of an id below the
// last one starts the walk again from the front. What a lookup returns points into the
// window and stays valid until the next lookup.
class PostingsMetaCursor {
 public:
  // IOError when the file cannot be read, BinaryCodecError for a bad term count.
  static Result<PostingsMetaCursor> open(std::unique_ptr<File> file,
                                         std::uint64_t chunk_bytes = std::uint64_t{256} << 10);
  // The entry of `term_id`; none when the meta has no such term.
  Result<std::optional<TermPostings>> find(std::uint32_t term_id);
  // Where the entry the last find returned starts, and where the entries walked end.
  std::uint64_t last_start() const { return last_start_; }
  std::uint64_t position() const { return position_; }

 private:
  friend class PostingsMetaReader;
  // Over a file the caller keeps open.
  static Result<PostingsMetaCursor> over(const File& file);
  PostingsMetaCursor(const File& file, std::uint64_t size, std::uint64_t term_count)
      : file_(&file), size_(size), term_count_(term_count) {}

  std::unique_ptr<File> owned_;
  const File* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t term_count_ = 0;
  std::uint64_t chunk_ = std::uint64_t{256} << 10;
  std::string window_;          // the file's bytes from base_
  std::uint64_t base_ = 8;
  std::uint64_t position_ = 8;  // where the next entry starts
  std::uint64_t walked_ = 0;    // entries before position_
  std::optional<std::uint32_t> last_id_;  // the id of the entry before position_
  std::uint64_t last_start_ = 8;
};

struct InvertedIndexStatistics {
  std::uint32_t total_terms_count = 0;
  std::uint32_t total_doc_count = 0;
  std::map<std::uint32_t, std::uint32_t> document_length;

  friend bool operator==(const InvertedIndexStatistics&, const InvertedIndexStatistics&) = default;
};

std::string statistics_json(const InvertedIndexStatistics& statistics);
// The same from its parts.
std::string statistics_json(std::uint32_t total_terms_count, std::uint32_t total_doc_count,
                            const std::map<std::uint32_t, std::uint32_t>& document_length);
// The same with the lengths as (document, length) pairs, each document once.
std::string statistics_json(std::uint32_t total_terms_count, std::uint32_t total_doc_count,
                            std::span<const std::pair<std::uint32_t, std::uint32_t>> document_length);
// The same text handed to `put` in pieces of some 64 KiB, in order, for a writer that
// streams it to its file: with the lengths ascending by document, as segments keep them,
// nothing grows with the documents (other orders take one sort of 16 bytes a document).
// Stops at, and returns, the first failure of `put`.
Result<void> statistics_json_pieces(
    std::uint32_t total_terms_count, std::uint32_t total_doc_count,
    std::span<const std::pair<std::uint32_t, std::uint32_t>> document_length,
    const std::function<Result<void>(std::string_view)>& put);
// JsonError when the text is not the statistics record (a key that is not a u32 included).
Result<InvertedIndexStatistics> parse_statistics(std::string_view text);

// n.checkpoint's content, and its reading: none when it does not check (magic, version,
// CRC, lengths, starts ascending within the size).
std::string encode_segment_checkpoint(const MetaEntryStarts& starts);
std::optional<MetaEntryStarts> decode_segment_checkpoint(std::span<const char> bytes);

// meta.json's content: the segment numbers in flush order.
std::string inverted_meta_json(const std::vector<std::uint64_t>& segments);
Result<std::vector<std::uint64_t>> parse_inverted_meta(std::string_view text);

// The segment path (field directory / n) and its files (n.term_dictionary and so on).
std::filesystem::path segment_path(const std::filesystem::path& field_dir, std::uint64_t number);
std::filesystem::path segment_file(const std::filesystem::path& segment_path,
                                   std::string_view extension);

}  // namespace vimo::engine
