#include "lib/engine/src/index/immutable/inverted/segment_writer.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/common/panic.h"
#include "lib/common/try.h"
#include "lib/engine/src/dictionary/term_dictionary.h"
#include "lib/common/little_endian.h"

namespace vimo::engine {
namespace {

// Replaces `path` with `bytes` and syncs it.
Result<void> write_synced(FileSystem& fs, const std::filesystem::path& path,
                          std::string_view bytes) {
  auto file = VIMO_TRY(fs.open(path));
  VIMO_TRY(file->truncate(0));
  VIMO_TRY(file->write_at(0, bytes));
  return file->sync();
}

// The posting file, written through a buffer in large pieces.
class PostingWriter {
 public:
  static constexpr std::size_t kFlushBytes = 1 << 20;

  explicit PostingWriter(std::unique_ptr<File> file) : file_(std::move(file)) {}

  std::uint64_t position() const { return written_ + buffer_.size(); }
  std::string& buffer() { return buffer_; }

  Result<void> maybe_flush() { return buffer_.size() >= kFlushBytes ? flush() : Result<void>{}; }
  Result<void> flush() {
    VIMO_TRY(file_->write_at(written_, buffer_));
    written_ += buffer_.size();
    buffer_.clear();
    return {};
  }
  Result<void> finish() {
    VIMO_TRY(flush());
    return file_->sync();
  }

 private:
  std::unique_ptr<File> file_;
  std::uint64_t written_ = 0;
  std::string buffer_;
};

struct PostingSegmentBuild {
  std::uint16_t key = 0;
  std::vector<PostingBlock> blocks;
  float max_score = 0.0f;
  std::uint32_t first_doc = 0;
  std::uint32_t last_doc = 0;
};

}  // namespace

Result<std::shared_ptr<const InvertedSegment>> write_segment(FileSystem& fs,
                                                             const FieldStore& store) {
  const TokenBuffer& buffer = store.buffer();
  if (buffer.document_length.empty()) vimo::panic("segment_write needs a document");
  if (buffer.tokens.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error(WriterError(WriterError::Error{"too many tokens"})));
  }
  const std::filesystem::path& path = store.segment_path();

  InvertedIndexStatistics statistics;
  statistics.total_terms_count = static_cast<std::uint32_t>(buffer.tokens.size());
  statistics.total_doc_count = static_cast<std::uint32_t>(buffer.document_length.size());
  statistics.document_length = buffer.document_length;

  // Tokens by term bytes, writing order kept among equal terms.
  std::vector<std::uint32_t> order(buffer.tokens.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return buffer.tokens[a].term < buffer.tokens[b].term;
  });
  struct Run {
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Run> runs;
  std::vector<std::pair<std::string_view, std::uint64_t>> terms;
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    const std::string& term = buffer.tokens[order[i]].term;
    while (j < order.size() && buffer.tokens[order[j]].term == term) ++j;
    terms.emplace_back(term, runs.size());
    runs.push_back(Run{i, j});
    i = j;
  }

  VIMO_TRY(write_term_dictionary(fs, segment_file(path, "term_dictionary"), terms));
  if (auto written =
          write_synced(fs, segment_file(path, "statistics"), statistics_json(statistics));
      !written) {
    return std::unexpected(Error::json(written.error().to_string()));
  }

  auto posting_file = VIMO_TRY(fs.open(segment_file(path, "posting")));
  VIMO_TRY(posting_file->truncate(0));
  PostingWriter posting(std::move(posting_file));
  const float average_length =
      bm25_average_length(statistics.total_terms_count, statistics.total_doc_count);
  std::vector<PostingsMeta::Entry> meta_entries;
  meta_entries.reserve(runs.size());

  for (std::uint32_t term_id = 0; term_id < runs.size(); ++term_id) {
    // Per document of the term: its occurrences, each list in ascending order.
    std::map<std::uint32_t, TermDetail> docs;
    for (std::size_t k = runs[term_id].begin; k < runs[term_id].end; ++k) {
      const BufferedToken& token = buffer.tokens[order[k]];
      TermDetail& d = docs[token.doc_id];
      d.positions.push_back(token.position);
      d.start_offsets.push_back(token.start_offset);
      d.end_offsets.push_back(token.end_offset);
    }
    const float weight =
        bm25_weight(statistics.total_doc_count, static_cast<std::uint32_t>(docs.size()));
    std::vector<PostingSegmentBuild> segments;
    float term_max = 0.0f;
    for (auto& [doc, d] : docs) {
      std::sort(d.positions.begin(), d.positions.end());
      std::sort(d.start_offsets.begin(), d.start_offsets.end());
      std::sort(d.end_offsets.begin(), d.end_offsets.end());
      const auto segment_key = static_cast<std::uint16_t>(doc >> 16);
      const auto block_key = static_cast<std::uint8_t>(doc >> 8);
      const auto offset = static_cast<std::uint8_t>(doc);
      if (segments.empty() || segments.back().key != segment_key) {
        segments.push_back(PostingSegmentBuild{segment_key, {}, 0.0f, doc, doc});
      }
      PostingSegmentBuild& segment = segments.back();
      if (segment.blocks.empty() || segment.blocks.back().block_key() != block_key) {
        segment.blocks.emplace_back(block_key);
      }
      PostingBlock& block = segment.blocks.back();
      const auto tf = static_cast<std::uint32_t>(d.positions.size());
      auto length = buffer.document_length.find(doc);
      if (length == buffer.document_length.end()) vimo::panic("document_id not found");
      const float score = bm25_score(weight, tf, length->second, average_length);
      block.add_document(offset, std::move(d));
      block.set_score(offset, score);
      if (score > block.max_score()) block.set_max_score(score);
      segment.last_doc = doc;
    }
    for (auto& segment : segments) {
      for (const auto& block : segment.blocks) {
        if (block.max_score() > segment.max_score) segment.max_score = block.max_score();
      }
      if (segment.max_score > term_max) term_max = segment.max_score;
    }

    TermPostingsOffset term_offsets;
    term_offsets.offset = posting.position();
    put_le<std::uint32_t>(posting.buffer(), term_id);
    put_le<std::uint32_t>(posting.buffer(), static_cast<std::uint32_t>(docs.size()));
    put_le<float>(posting.buffer(), term_max);
    for (const auto& segment : segments) {
      SegmentOffset segment_offsets;
      segment_offsets.offset = posting.position();
      put_le<std::uint16_t>(posting.buffer(), segment.key);
      put_le<float>(posting.buffer(), segment.max_score);
      put_le<std::uint16_t>(posting.buffer(),
                                    static_cast<std::uint16_t>(segment.first_doc));
      put_le<std::uint16_t>(posting.buffer(), static_cast<std::uint16_t>(segment.last_doc));
      for (const auto& block : segment.blocks) {
        BlockRange range;
        range.start = posting.position();
        block.encode_to(posting.buffer());
        range.end = posting.position();
        segment_offsets.blocks.emplace_back(block.block_key(), range);
      }
      term_offsets.segments.emplace_back(segment.key, std::move(segment_offsets));
    }
    meta_entries.emplace_back(term_id, std::move(term_offsets));
    VIMO_TRY(posting.maybe_flush());
  }
  VIMO_TRY(posting.finish());

  PostingsMeta meta(std::move(meta_entries));
  if (auto written = write_synced(fs, segment_file(path, "meta"), meta.encode()); !written) {
    return std::unexpected(Error::BinaryCodecError{CodecFailure(written.error().to_string())});
  }

  auto dictionary = VIMO_TRY(TermDictionary::open(fs, segment_file(path, "term_dictionary")));
  return std::make_shared<const InvertedSegment>(fs, path, store.segment_number(),
                                                 std::move(dictionary), std::move(meta),
                                                 std::move(statistics));
}

}  // namespace vimo::engine
