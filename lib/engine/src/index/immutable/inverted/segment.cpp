#include "lib/engine/src/index/immutable/inverted/segment.h"

#include <string>

#include "lib/common/try.h"

namespace vimo::engine {
namespace {

// Reads a whole file; IOError (not found) when it is missing, so that reading never
// creates files.
Result<std::string> read_whole_file(FileSystem& fs, const std::filesystem::path& path) {
  const bool present = VIMO_TRY(fs.exists(path));
  if (!present) return std::unexpected(Error::io_errno(ENOENT));
  auto file = VIMO_TRY(fs.open(path));
  const std::uint64_t size = VIMO_TRY(file->size());
  std::string bytes(size, '\0');
  VIMO_TRY(file->read_exact_at(0, std::span(bytes.data(), bytes.size())));
  return bytes;
}

}  // namespace

Result<std::shared_ptr<const InvertedSegment>> InvertedSegment::open(
    FileSystem& fs, const std::filesystem::path& field_dir, std::uint64_t number) {
  const std::filesystem::path path = segment_path(field_dir, number);
  auto dictionary = VIMO_TRY(TermDictionary::open(fs, segment_file(path, "term_dictionary")));
  const std::string meta_bytes = VIMO_TRY(read_whole_file(fs, segment_file(path, "meta")));
  auto meta = VIMO_TRY(PostingsMeta::decode(std::span(meta_bytes.data(), meta_bytes.size())));
  const std::string stats_text = VIMO_TRY(read_whole_file(fs, segment_file(path, "statistics")));
  auto statistics = VIMO_TRY(parse_statistics(stats_text));
  if (dictionary.size() != meta.size()) {
    return std::unexpected(
        Error::data_corrupted("segment " + path.string() + ": the term dictionary holds " +
                              std::to_string(dictionary.size()) + " terms, the postings meta " +
                              std::to_string(meta.size())));
  }
  return std::make_shared<const InvertedSegment>(fs, path, number, std::move(dictionary),
                                                 std::move(meta), std::move(statistics));
}

InvertedSegment::InvertedSegment(FileSystem& fs, std::filesystem::path path, std::uint64_t number,
                                 TermDictionary dictionary, PostingsMeta meta,
                                 InvertedIndexStatistics statistics)
    : fs_(fs),
      path_(std::move(path)),
      number_(number),
      dictionary_(std::move(dictionary)),
      meta_(std::move(meta)),
      statistics_(std::move(statistics)) {}

Result<SharedBlock> InvertedSegment::block(std::uint32_t term_id, std::uint16_t segment_key,
                                           std::uint8_t block_key, BlockRange range) const {
  return cache_.get_with(block_cache_key(term_id, segment_key, block_key),
                         [&] { return load_block(block_key, range); });
}

Result<std::pair<const File*, std::uint64_t>> InvertedSegment::posting_file() const {
  std::lock_guard lock(posting_mutex_);
  if (!posting_) {
    const std::filesystem::path posting = segment_file(path_, "posting");
    const bool present = VIMO_TRY(fs_.exists(posting));
    if (!present) return std::unexpected(Error::io_errno(ENOENT));
    auto file = VIMO_TRY(fs_.open(posting));
    posting_size_ = VIMO_TRY(file->size());
    posting_ = std::move(file);
  }
  return std::pair<const File*, std::uint64_t>{posting_.get(), posting_size_};
}

Result<SharedBlock> InvertedSegment::load_block(std::uint8_t block_key, BlockRange range) const {
  const auto [file, size] = VIMO_TRY(posting_file());
  // The range comes from a file: check it before allocating for it.
  if (range.end > size) {
    return std::unexpected(Error(
        IoError::custom("failed to fill whole buffer", std::make_error_code(std::errc::io_error))));
  }
  std::string bytes(range.end - range.start, '\0');
  VIMO_TRY(file->read_exact_at(range.start, std::span(bytes.data(), bytes.size())));
  auto block = VIMO_TRY(decode_posting_block(std::span(bytes.data(), bytes.size())));
  if (block.block_key() != block_key) {
    return std::unexpected(Error::data_corrupted("posting block at " + std::to_string(range.start) +
                                                 " has key " + std::to_string(block.block_key()) +
                                                 ", the meta says " + std::to_string(block_key)));
  }
  return std::make_shared<const PostingBlock>(std::move(block));
}

// ---- postings ----

PostingsSource::PostingsSource(std::shared_ptr<const InvertedSegment> segment,
                               std::uint32_t term_id, const TermPostingsOffset* postings,
                               SharedBlock first)
    : segment_(std::move(segment)),
      term_id_(term_id),
      postings_(postings),
      block_(std::move(first)),
      offsets_(BlockDocIter(block_->doc_set())) {}

Result<void> PostingsSource::enter_block() {
  const auto& [segment_key, segment] = postings_->segments[segment_index_];
  const auto& [block_key, range] = segment.blocks[block_index_];
  block_ = VIMO_TRY(segment_->block(term_id_, segment_key, block_key, range));
  offsets_.emplace(block_->doc_set());
  return {};
}

Result<std::optional<ScoredDoc>> PostingsSource::next() {
  while (!exhausted_) {
    if (auto offset = offsets_->next()) {
      const auto& [segment_key, segment] = postings_->segments[segment_index_];
      const std::uint8_t block_key = segment.blocks[block_index_].first;
      // Decoded blocks hold a score for every document of their set.
      const float score = *block_->score(*offset);
      return ScoredDoc{
          (std::uint32_t{segment_key} << 16) | (std::uint32_t{block_key} << 8) | *offset, score};
    }
    // The block is used up: move to the next block, or the next posting segment.
    if (++block_index_ == postings_->segments[segment_index_].second.blocks.size()) {
      block_index_ = 0;
      if (++segment_index_ == postings_->segments.size()) {
        exhausted_ = true;
        block_.reset();
        break;
      }
    }
    VIMO_TRY(enter_block());
  }
  return std::nullopt;
}

Result<std::optional<PostingsIterator>> segment_postings(
    std::shared_ptr<const InvertedSegment> segment, std::uint32_t term_id) {
  const TermPostingsOffset* postings = segment->postings_meta().find(term_id);
  if (!postings) return std::nullopt;
  // The meta decoder guarantees a posting segment and a block for every term.
  const auto& [segment_key, first_segment] = postings->segments.front();
  const auto& [block_key, range] = first_segment.blocks.front();
  auto first = VIMO_TRY(segment->block(term_id, segment_key, block_key, range));
  return PostingsIterator(PostingsSource(std::move(segment), term_id, postings, std::move(first)));
}

}  // namespace vimo::engine
