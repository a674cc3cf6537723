// The small files of a text field's index: the postings meta (n.meta), the segment
// statistics (n.statistics) and the field's list of segments (meta.json), with their
// encoders and checked decoders, and the names of a segment's files.
//
// n.meta (little-endian, fixed width, no names or padding): u64 term count; per term in
// ascending id: u32 term id, u64 term-header offset, u64 posting-segment count; per posting
// segment in ascending key: u16 key, u64 header offset, u64 block count; per block in
// ascending key: u8 key, u64 start, u64 end. Decoding checks every count against the bytes
// that remain, that keys ascend, that every term has a posting segment, every posting
// segment a block and every block range start <= end, so readers can rely on all of it.
//
// n.statistics: {"total_terms_count":T,"total_doc_count":N,"document_length":{"3":2,...}}.
// meta.json: {"segments":[0,1,2]}; other keys are ignored, a missing or repeated
// `segments` is an error.
//
// Pure values and functions; any thread may call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/engine/src/error/error.h"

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
  // BinaryCodecError when the bytes are short or break the rules above.
  static Result<PostingsMeta> decode(std::span<const char> bytes);

  friend bool operator==(const PostingsMeta&, const PostingsMeta&) = default;

 private:
  std::vector<Entry> entries_;
};

struct InvertedIndexStatistics {
  std::uint32_t total_terms_count = 0;
  std::uint32_t total_doc_count = 0;
  std::map<std::uint32_t, std::uint32_t> document_length;

  friend bool operator==(const InvertedIndexStatistics&, const InvertedIndexStatistics&) = default;
};

std::string statistics_json(const InvertedIndexStatistics& statistics);
// JsonError when the text is not the statistics record (a key that is not a u32 included).
Result<InvertedIndexStatistics> parse_statistics(std::string_view text);

// meta.json's content: the segment numbers in flush order.
std::string inverted_meta_json(const std::vector<std::uint64_t>& segments);
Result<std::vector<std::uint64_t>> parse_inverted_meta(std::string_view text);

// The segment path (field directory / n) and its files (n.term_dictionary and so on).
std::filesystem::path segment_path(const std::filesystem::path& field_dir, std::uint64_t number);
std::filesystem::path segment_file(const std::filesystem::path& segment_path,
                                   std::string_view extension);

}  // namespace vimo::engine
