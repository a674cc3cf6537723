#include "lib/engine/src/index/immutable/inverted/segment_writer.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <span>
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

// One occurrence of a term, grouped by term.
struct Occurrence {
  std::uint32_t doc_id;
  std::uint32_t position;
  std::uint32_t start_offset;
  std::uint32_t end_offset;
};

// One document of a term: its occurrences [begin, end) and its score.
struct TermDocument {
  std::uint32_t doc_id;
  std::uint32_t begin;
  std::uint32_t end;
  float score;
};

// Each document's length in tokens, by doc id: a table when the ids are dense enough, else
// the store's map.
class DocumentLengths {
 public:
  explicit DocumentLengths(const std::map<std::uint32_t, std::uint32_t>& lengths) : map_(lengths) {
    const std::uint64_t largest = lengths.rbegin()->first;
    if (largest < 4 * std::uint64_t{lengths.size()} + 4096) {
      dense_.assign(largest + 1, kMissing);
      for (const auto& [doc, length] : lengths) dense_[doc] = length;
    }
  }

  std::uint32_t operator()(std::uint32_t doc) const {
    if (!dense_.empty()) {
      if (doc < dense_.size() && dense_[doc] != kMissing)
        return static_cast<std::uint32_t>(dense_[doc]);
    } else if (auto it = map_.find(doc); it != map_.end()) {
      return it->second;
    }
    vimo::panic("document_id not found");
  }

 private:
  static constexpr std::uint64_t kMissing = ~std::uint64_t{0};
  const std::map<std::uint32_t, std::uint32_t>& map_;
  std::vector<std::uint64_t> dense_;
};

// A term's occurrences in each document, each list ascending, ready for a record.
class RecordLists {
 public:
  void fill(std::span<const Occurrence> occurrences) {
    positions_.clear();
    starts_.clear();
    ends_.clear();
    for (const Occurrence& o : occurrences) {
      positions_.push_back(o.position);
      starts_.push_back(o.start_offset);
      ends_.push_back(o.end_offset);
    }
    for (auto* list : {&positions_, &starts_, &ends_})
      if (!std::is_sorted(list->begin(), list->end())) std::sort(list->begin(), list->end());
  }
  void encode(std::string& out, float score) const {
    encode_block_record(out, score, positions_, starts_, ends_);
  }

 private:
  std::vector<std::uint32_t> positions_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> ends_;
};

float max_score(std::span<const TermDocument> documents) {
  float out = 0.0f;
  for (const TermDocument& d : documents)
    if (d.score > out) out = d.score;
  return out;
}

}  // namespace

Result<std::shared_ptr<const InvertedSegment>> write_segment(FileSystem& fs,
                                                             const FieldStore& store) {
  const std::deque<BufferedToken>& tokens = store.tokens();
  const TermTable& table = store.terms();
  if (store.document_length().empty()) vimo::panic("segment_write needs a document");
  if (tokens.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error(WriterError(WriterError::Error{"too many tokens"})));
  }
  const std::filesystem::path& path = store.segment_path();

  InvertedIndexStatistics statistics;
  statistics.total_terms_count = static_cast<std::uint32_t>(tokens.size());
  statistics.total_doc_count = static_cast<std::uint32_t>(store.document_length().size());
  statistics.document_length = store.document_length();

  // The terms with tokens in byte order (a term's id in the segment is its rank), and their
  // occurrences grouped by term, writing order kept within a term.
  std::vector<std::uint32_t> next(table.size(), 0);  // first the counts, then where to put
  for (const BufferedToken& token : tokens) ++next[token.term];
  std::vector<std::uint32_t> sorted_terms;
  for (std::uint32_t id = 0; id < table.size(); ++id)
    if (next[id] != 0) sorted_terms.push_back(id);
  std::sort(sorted_terms.begin(), sorted_terms.end(),
            [&](std::uint32_t a, std::uint32_t b) { return table.term(a) < table.term(b); });
  std::vector<std::uint32_t> run_begin(sorted_terms.size() + 1, 0);
  std::vector<std::pair<std::string_view, std::uint64_t>> terms;
  terms.reserve(sorted_terms.size());
  for (std::size_t rank = 0; rank < sorted_terms.size(); ++rank) {
    const std::uint32_t id = sorted_terms[rank];
    run_begin[rank + 1] = run_begin[rank] + next[id];
    next[id] = run_begin[rank];
    terms.emplace_back(table.term(id), rank);
  }
  std::vector<Occurrence> grouped(tokens.size());
  for (const BufferedToken& token : tokens) {
    grouped[next[token.term]++] =
        Occurrence{token.doc_id, token.position, token.start_offset, token.end_offset};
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
  const DocumentLengths document_length(store.document_length());
  std::vector<PostingsMeta::Entry> meta_entries;
  meta_entries.reserve(sorted_terms.size());
  std::vector<TermDocument> documents;
  std::vector<std::uint8_t> offsets;
  RecordLists lists;

  for (std::uint32_t term_id = 0; term_id < sorted_terms.size(); ++term_id) {
    // The term's documents in ascending id order.
    const std::span<Occurrence> occurrences(grouped.data() + run_begin[term_id],
                                            run_begin[term_id + 1] - run_begin[term_id]);
    const auto by_doc = [](const Occurrence& a, const Occurrence& b) {
      return a.doc_id < b.doc_id;
    };
    if (!std::is_sorted(occurrences.begin(), occurrences.end(), by_doc))
      std::stable_sort(occurrences.begin(), occurrences.end(), by_doc);
    documents.clear();
    for (std::uint32_t i = 0; i < occurrences.size();) {
      std::uint32_t j = i + 1;
      while (j < occurrences.size() && occurrences[j].doc_id == occurrences[i].doc_id) ++j;
      documents.push_back(TermDocument{occurrences[i].doc_id, i, j, 0.0f});
      i = j;
    }
    const float weight =
        bm25_weight(statistics.total_doc_count, static_cast<std::uint32_t>(documents.size()));
    for (TermDocument& d : documents)
      d.score = bm25_score(weight, d.end - d.begin, document_length(d.doc_id), average_length);

    TermPostingsOffset term_offsets;
    term_offsets.offset = posting.position();
    put_le<std::uint32_t>(posting.buffer(), term_id);
    put_le<std::uint32_t>(posting.buffer(), static_cast<std::uint32_t>(documents.size()));
    put_le<float>(posting.buffer(), max_score(documents));
    // Posting segments: documents sharing the upper 16 bits of their ids; blocks within them:
    // documents sharing the upper 24 bits.
    for (std::size_t s = 0; s < documents.size();) {
      const auto segment_key = static_cast<std::uint16_t>(documents[s].doc_id >> 16);
      std::size_t s_end = s + 1;
      while (s_end < documents.size() && (documents[s_end].doc_id >> 16) == segment_key) ++s_end;
      const std::span<const TermDocument> segment(documents.data() + s, s_end - s);
      SegmentOffset segment_offsets;
      segment_offsets.offset = posting.position();
      put_le<std::uint16_t>(posting.buffer(), segment_key);
      put_le<float>(posting.buffer(), max_score(segment));
      put_le<std::uint16_t>(posting.buffer(), static_cast<std::uint16_t>(segment.front().doc_id));
      put_le<std::uint16_t>(posting.buffer(), static_cast<std::uint16_t>(segment.back().doc_id));
      for (std::size_t b = 0; b < segment.size();) {
        const auto block_key = static_cast<std::uint8_t>(segment[b].doc_id >> 8);
        std::size_t b_end = b + 1;
        while (b_end < segment.size() &&
               static_cast<std::uint8_t>(segment[b_end].doc_id >> 8) == block_key)
          ++b_end;
        const std::span<const TermDocument> block = segment.subspan(b, b_end - b);
        offsets.clear();
        for (const TermDocument& d : block) offsets.push_back(static_cast<std::uint8_t>(d.doc_id));
        BlockRange range;
        range.start = posting.position();
        encode_block_head(posting.buffer(), block_key, max_score(block), offsets);
        for (const TermDocument& d : block) {
          lists.fill(occurrences.subspan(d.begin, d.end - d.begin));
          lists.encode(posting.buffer(), d.score);
        }
        range.end = posting.position();
        segment_offsets.blocks.emplace_back(block_key, range);
        b = b_end;
      }
      term_offsets.segments.emplace_back(segment_key, std::move(segment_offsets));
      s = s_end;
    }
    meta_entries.emplace_back(term_id, std::move(term_offsets));
    VIMO_TRY(posting.maybe_flush());
  }
  VIMO_TRY(posting.finish());
  std::string meta = PostingsMeta(std::move(meta_entries)).encode();
  if (auto written = write_synced(fs, segment_file(path, "meta"), meta); !written) {
    return std::unexpected(Error::BinaryCodecError{CodecFailure(written.error().to_string())});
  }

  auto dictionary = VIMO_TRY(TermDictionary::open(fs, segment_file(path, "term_dictionary")));
  return std::make_shared<const InvertedSegment>(fs, path, store.segment_number(),
                                                 std::move(dictionary),
                                                 PostingsMetaReader::from_bytes(std::move(meta)),
                                                 std::move(statistics));
}

}  // namespace vimo::engine
