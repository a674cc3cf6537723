#include "lib/engine/src/index/immutable/inverted/segment.h"

#include <algorithm>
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

Error block_error(Error error) { return posting_read_error(std::move(error)); }

DocId block_base(std::uint16_t segment_key, std::uint8_t block_key) {
  return posting_block_base(segment_key, block_key);
}

}  // namespace

Error posting_read_error(Error cause) {
  return Error::object(std::make_shared<const Error>(std::move(cause)));
}

Result<std::shared_ptr<const InvertedSegment>> InvertedSegment::open(
    FileSystem& fs, const std::filesystem::path& field_dir, std::uint64_t number) {
  const std::filesystem::path path = segment_path(field_dir, number);
  auto dictionary = VIMO_TRY(TermDictionary::open(fs, segment_file(path, "term_dictionary")));
  // The meta is decoded straight from the file's view (mapped on the real file system).
  const std::filesystem::path meta_path = segment_file(path, "meta");
  const bool meta_present = VIMO_TRY(fs.exists(meta_path));
  if (!meta_present) return std::unexpected(Error::io_errno(ENOENT));
  auto meta_file = VIMO_TRY(fs.open(meta_path));
  const auto meta_view = VIMO_TRY(meta_file->view(/*whole=*/true));
  auto meta = VIMO_TRY(PostingsMeta::decode(meta_view->bytes()));
  if (dictionary.size() != meta.size()) {
    return std::unexpected(
        Error::data_corrupted("segment " + path.string() + ": the term dictionary holds " +
                              std::to_string(dictionary.size()) + " terms, the postings meta " +
                              std::to_string(meta.size())));
  }
  return std::make_shared<const InvertedSegment>(fs, path, number, std::move(dictionary),
                                                 std::move(meta), std::nullopt);
}

InvertedSegment::InvertedSegment(FileSystem& fs, std::filesystem::path path, std::uint64_t number,
                                 TermDictionary dictionary, PostingsMeta meta,
                                 std::optional<InvertedIndexStatistics> statistics)
    : fs_(fs),
      path_(std::move(path)),
      number_(number),
      dictionary_(std::move(dictionary)),
      meta_(std::move(meta)),
      statistics_(std::move(statistics)) {}

Result<InvertedIndexStatistics> InvertedSegment::statistics() const {
  if (statistics_) return *statistics_;
  const std::string text = VIMO_TRY(read_whole_file(fs_, segment_file(path_, "statistics")));
  return parse_statistics(text);
}

Result<std::span<const char>> InvertedSegment::posting_bytes() const {
  std::lock_guard lock(posting_mutex_);
  if (!posting_) {
    auto opened = [&]() -> Result<std::shared_ptr<const FileView>> {
      const std::filesystem::path posting = segment_file(path_, "posting");
      const bool present = VIMO_TRY(fs_.exists(posting));
      if (!present) return std::unexpected(Error::io_errno(ENOENT));
      auto file = VIMO_TRY(fs_.open(posting));
      return VIMO_TRY(file->view());
    }();
    if (!opened) return std::unexpected(block_error(std::move(opened).error()));
    posting_ = std::move(*opened);
  }
  return posting_->bytes();
}

Result<bool> InvertedSegment::ranked_term_ids() const {
  std::lock_guard lock(ranked_mutex_);
  if (!ranked_) {
    bool ranked = VIMO_TRY(dictionary_.values_are_ranks());
    const auto& entries = meta_.entries();
    for (std::size_t i = 0; ranked && i < entries.size(); ++i) ranked = entries[i].first == i;
    ranked_ = ranked;
  }
  return *ranked_;
}

Result<const InvertedSegment::FlatPostings*> InvertedSegment::flat_postings() const {
  const bool ranked = VIMO_TRY(ranked_term_ids());
  if (!ranked) return nullptr;
  std::lock_guard lock(flat_mutex_);
  if (!flat_built_) {
    const std::span<const char> bytes = VIMO_TRY(posting_bytes());
    auto flat = std::make_unique<FlatPostings>();
    flat->starts.reserve(meta_.size() + 1);
    bool fits = true;
    for (const auto& [term_id, postings] : meta_.entries()) {
      flat->starts.push_back(static_cast<std::uint32_t>(flat->entries.size()));
      const auto read = for_each_posting(bytes, postings, [&](DocId doc, float score) {
        flat->entries.push_back(ScoredDoc{doc, score});
      });
      // A damaged block fails the searches that reach its term, as they read its blocks.
      if (!read || flat->entries.size() > kMaxFlatPostings) {
        fits = false;
        break;
      }
    }
    flat->starts.push_back(static_cast<std::uint32_t>(flat->entries.size()));
    if (fits) {
      flat->entries.shrink_to_fit();
      flat_ = std::move(flat);
    }
    flat_built_ = true;
  }
  return flat_.get();
}

Result<BlockReader> InvertedSegment::block_reader(std::uint8_t block_key, BlockRange range) const {
  const std::span<const char> bytes = VIMO_TRY(posting_bytes());
  return block_reader(bytes, block_key, range);
}

Result<BlockReader> InvertedSegment::block_reader(std::span<const char> bytes,
                                                  std::uint8_t block_key, BlockRange range) {
  // The range comes from a file: check it before reading through it.
  if (range.end > bytes.size() || range.start > range.end) {
    return std::unexpected(block_error(short_posting_block()));
  }
  auto reader = BlockReader::open(bytes.subspan(range.start, range.end - range.start));
  if (!reader) return std::unexpected(block_error(std::move(reader).error()));
  if (reader->block_key() != block_key) {
    return std::unexpected(block_error(Error::data_corrupted(
        "posting block at " + std::to_string(range.start) + " has key " +
        std::to_string(reader->block_key()) + ", the meta says " + std::to_string(block_key))));
  }
  return std::move(*reader);
}

Result<SharedBlock> InvertedSegment::block(std::uint8_t block_key, BlockRange range) const {
  VIMO_TRY(block_reader(block_key, range));  // checks the range and the key
  const std::span<const char> bytes = VIMO_TRY(posting_bytes());
  auto block = decode_posting_block(bytes.subspan(range.start, range.end - range.start));
  if (!block) return std::unexpected(block_error(std::move(block).error()));
  return std::make_shared<const PostingBlock>(std::move(*block));
}

// ---- postings ----

PostingsIterator::PostingsIterator(std::shared_ptr<const InvertedSegment> segment,
                                   std::span<const char> bytes, const TermPostingsOffset* postings,
                                   BlockReader first)
    : segment_(std::move(segment)), bytes_(bytes), postings_(postings), block_(first) {
  const auto& [segment_key, segment_offset] = postings_->segments.front();
  block_base_ = block_base(segment_key, segment_offset.blocks.front().first);
}

DocId PostingsIterator::last_possible_doc() const {
  const auto& [segment_key, segment] = postings_->segments.back();
  return block_base(segment_key, segment.blocks.back().first) | 0xFF;
}

std::size_t PostingsIterator::block_count() const {
  std::size_t n = 0;
  for (const auto& entry : postings_->segments) n += entry.second.blocks.size();
  return n;
}

Result<void> PostingsIterator::enter_block() {
  const auto& [segment_key, segment] = postings_->segments[segment_index_];
  const auto& [block_key, range] = segment.blocks[block_index_];
  VIMO_TRY(InvertedSegment::read_block(bytes_, block_key, range, block_));
  block_base_ = block_base(segment_key, block_key);
  return {};
}

Result<void> PostingsIterator::next_block() {
  for (;;) {
    if (++block_index_ == postings_->segments[segment_index_].second.blocks.size()) {
      block_index_ = 0;
      if (++segment_index_ == postings_->segments.size()) {
        exhausted_ = true;
        return {};
      }
    }
    if (auto entered = enter_block(); !entered) {
      exhausted_ = true;
      return entered;
    }
    switch (block_.next(record_)) {
      case BlockReader::Step::kRecord:
        doc_ = block_base_ | record_.offset;
        return {};
      case BlockReader::Step::kShort:
        exhausted_ = true;
        return std::unexpected(block_error(short_posting_block()));
      case BlockReader::Step::kEnd:
        break;
    }
  }
}

Result<void> PostingsIterator::seek_forward(DocId target) {
  // Every document of the current block lies below block_base_ + 256: when the target is
  // beyond, jump over whole blocks using the meta alone.
  if (target - block_base_ >= 256) {
    const auto& segments = postings_->segments;
    const auto segment_key = static_cast<std::uint16_t>(target >> 16);
    std::size_t s = segment_index_;
    if (segments[s].first != segment_key) {
      s = static_cast<std::size_t>(
          std::lower_bound(segments.begin() + static_cast<std::ptrdiff_t>(s), segments.end(),
                           segment_key,
                           [](const auto& e, std::uint16_t k) { return e.first < k; }) -
          segments.begin());
    }
    if (s == segments.size()) {
      exhausted_ = true;
      return {};
    }
    std::size_t b = 0;
    if (segments[s].first == segment_key) {
      const auto& blocks = segments[s].second.blocks;
      const auto block_key = static_cast<std::uint8_t>(target >> 8);
      const std::size_t from = s == segment_index_ ? block_index_ : 0;
      b = static_cast<std::size_t>(
          std::lower_bound(blocks.begin() + static_cast<std::ptrdiff_t>(from), blocks.end(),
                           block_key, [](const auto& e, std::uint8_t k) { return e.first < k; }) -
          blocks.begin());
      if (b == blocks.size()) {
        b = 0;
        if (++s == segments.size()) {
          exhausted_ = true;
          return {};
        }
      }
    }
    segment_index_ = s;
    block_index_ = b;
    if (auto entered = enter_block(); !entered) {
      exhausted_ = true;
      return entered;
    }
    VIMO_TRY(step());
  }
  while (!exhausted_ && doc_ < target) VIMO_TRY(step());
  return {};
}

Result<ContinuePoint> PostingsIterator::next_batch(DocId low, DocId high,
                                                   std::vector<ScoredDoc>& out) {
  out.clear();
  VIMO_TRY(seek(low));
  while (!exhausted_) {
    if (doc_ >= high) return doc_;
    out.push_back(ScoredDoc{doc_, record_.score()});
    VIMO_TRY(step());
  }
  return std::nullopt;
}

Result<std::optional<PostingsIterator>> segment_postings(
    std::shared_ptr<const InvertedSegment> segment, std::uint32_t term_id) {
  const TermPostingsOffset* postings = segment->postings_meta().find(term_id);
  if (!postings) return std::nullopt;
  const std::span<const char> bytes = VIMO_TRY(segment->posting_bytes());
  return term_postings(std::move(segment), bytes, *postings);
}

Result<PostingsIterator> term_postings(std::shared_ptr<const InvertedSegment> segment,
                                       std::span<const char> bytes,
                                       const TermPostingsOffset& postings) {
  // The meta decoder guarantees a posting segment and a block for every term.
  const auto& [segment_key, first_segment] = postings.segments.front();
  const auto& [block_key, range] = first_segment.blocks.front();
  auto first = VIMO_TRY(InvertedSegment::block_reader(bytes, block_key, range));
  PostingsIterator iterator(std::move(segment), bytes, &postings, first);
  VIMO_TRY(iterator.advance());
  return iterator;
}

}  // namespace vimo::engine
