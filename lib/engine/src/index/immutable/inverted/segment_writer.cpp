#include "lib/engine/src/index/immutable/inverted/segment_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/common/panic.h"
#include "lib/common/try.h"
#include "lib/engine/src/dictionary/term_dictionary.h"
#include "lib/common/little_endian.h"
#include "lib/engine/src/kvstore/zeroed_pages.h"
#include "lib/transducer/src/bytes.h"

namespace vimo::engine {
namespace {

// The posting file, written through a buffer in pieces of some 64 KiB (a write costs far
// less than the memory a larger buffer would hold during a flush). Every MiB written is sent
// on its way to storage at once, so that the sync at the end, which makes the segment
// durable before it is listed, waits for the last MiB rather than the whole file.
class PostingWriter {
 public:
  static constexpr std::size_t kFlushBytes = std::size_t{64} << 10;
  static constexpr std::uint64_t kWriteBackBytes = std::uint64_t{1} << 20;

  // Sized once, as RunWriter's buffer, with room for the block that passes the mark.
  explicit PostingWriter(std::unique_ptr<File> file) : file_(std::move(file)) {
    buffer_.reserve(kFlushBytes + kFlushBytes / 2);
  }

  std::uint64_t position() const { return written_ + buffer_.size(); }
  std::string& buffer() { return buffer_; }

  Result<void> maybe_flush() { return buffer_.size() >= kFlushBytes ? flush() : Result<void>{}; }
  Result<void> flush() {
    VIMO_TRY(file_->write_at(written_, buffer_));
    written_ += buffer_.size();
    buffer_.clear();
    if (written_ - sent_ >= kWriteBackBytes) {
      file_->start_write_back(sent_, written_ - sent_);
      sent_ = written_;
    }
    return {};
  }
  Result<void> finish() {
    VIMO_TRY(flush());
    return file_->sync();
  }
  // Overwrites bytes appended before at `at` (a header completed once what follows it is
  // known): in the buffer, or in the file for the part written out already.
  Result<void> patch(std::uint64_t at, std::string_view bytes) {
    if (at < written_) {
      const auto in_file =
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), written_ - at));
      VIMO_TRY(file_->write_at(at, bytes.substr(0, in_file)));
      at += in_file;
      bytes.remove_prefix(in_file);
    }
    if (!bytes.empty()) std::memcpy(buffer_.data() + (at - written_), bytes.data(), bytes.size());
    return {};
  }

 private:
  std::unique_ptr<File> file_;
  std::uint64_t written_ = 0;
  std::uint64_t sent_ = 0;  // bytes before this were sent on to storage
  std::string buffer_;
};

// One occurrence of a term, grouped by term.
struct Occurrence {
  std::uint32_t doc_id;
  std::uint32_t position;
  std::uint32_t start_offset;
  std::uint32_t end_offset;
};

// A field store's tokens grouped by term: the terms with tokens in byte order (a term's id
// in a segment is its rank) and their occurrences, writing order kept within a term. Pages of
// their own, as every large table of a flush: see PageAllocator.
struct GroupedTokens {
  PagedVector<std::pair<std::string_view, std::uint64_t>> terms;  // (bytes, rank)
  PagedVector<std::uint32_t> run_begin;  // term r's occurrences: [run_begin[r], run_begin[r + 1])
  PagedVector<Occurrence> occurrences;
};

GroupedTokens group_tokens(const FieldStore& store) {
  const std::deque<BufferedToken>& tokens = store.tokens();
  const TermTable& table = store.terms();
  GroupedTokens out;
  PagedVector<std::uint32_t> next(table.size(), 0);  // first the counts, then where to put
  for (const BufferedToken& token : tokens) ++next[token.term];
  // Sorted as (bytes, id) pairs, so that comparing two terms does not look their bytes up.
  auto& terms = out.terms;  // (bytes, id), then (bytes, rank)
  for (std::uint32_t id = 0; id < table.size(); ++id)
    if (next[id] != 0) terms.emplace_back(table.term(id), id);
  std::sort(terms.begin(), terms.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  out.run_begin.assign(terms.size() + 1, 0);
  for (std::size_t rank = 0; rank < terms.size(); ++rank) {
    const auto id = static_cast<std::uint32_t>(terms[rank].second);
    out.run_begin[rank + 1] = out.run_begin[rank] + next[id];
    next[id] = out.run_begin[rank];
    terms[rank].second = rank;
  }
  out.occurrences.resize(tokens.size());
  for (const BufferedToken& token : tokens) {
    out.occurrences[next[token.term]++] =
        Occurrence{token.doc_id, token.position, token.start_offset, token.end_offset};
  }
  return out;
}

// Each document's part of its BM25 scores (bm25_length_part of its length), by doc id: a
// table when the ids are dense enough, else the sorted lengths, so that a posting's score
// costs one division more, not two.
class DocumentLengths {
 public:
  using Lengths = PagedVector<std::pair<std::uint32_t, std::uint32_t>>;  // ascending by id

  DocumentLengths(std::span<const std::pair<std::uint32_t, std::uint32_t>> lengths,
                  float average_length)
      : DocumentLengths(Lengths(lengths.begin(), lengths.end()), average_length) {}
  // A table over the ids from the smallest to the largest when they are dense enough (a
  // load's later segments start far from 0), else the sorted list.
  DocumentLengths(Lengths lengths, float average_length) : average_length_(average_length) {
    if (lengths.empty()) return;
    base_ = lengths.front().first;
    const std::uint64_t span = std::uint64_t{lengths.back().first} - base_ + 1;
    if (span < 4 * std::uint64_t{lengths.size()} + 4096) {
      dense_.assign(span, kMissing);
      for (const auto& [doc, length] : lengths) {
        const float part = bm25_length_part(length, average_length);
        if (std::bit_cast<std::uint32_t>(part) == kMissingBits) {  // never computed, but kept
          dense_.clear();
          break;
        }
        dense_[doc - base_] = part;
      }
    }
    if (dense_.empty()) sparse_ = std::move(lengths);
  }

  std::optional<float> find(std::uint32_t doc) const {
    if (!dense_.empty()) {
      if (doc >= base_ && doc - base_ < dense_.size() &&
          std::bit_cast<std::uint32_t>(dense_[doc - base_]) != kMissingBits)
        return dense_[doc - base_];
      return std::nullopt;
    }
    const auto it = std::lower_bound(sparse_.begin(), sparse_.end(), std::pair{doc, std::uint32_t{0}});
    if (it != sparse_.end() && it->first == doc) return bm25_length_part(it->second, average_length_);
    return std::nullopt;
  }

  float operator()(std::uint32_t doc) const {
    if (const auto part = find(doc)) return *part;
    vimo::panic("document_id not found");
  }

 private:
  // A NaN that no arithmetic makes marks a missing document.
  static constexpr std::uint32_t kMissingBits = 0x7fa5a5a5;
  static constexpr float kMissing = std::bit_cast<float>(kMissingBits);
  float average_length_;
  std::uint32_t base_ = 0;
  PagedVector<float> dense_;
  Lengths sparse_;
};

// A segment's statistics file read straight into totals and (document, length) pairs
// ascending by id, when it is exactly what statistics_json writes; none otherwise (the
// caller then reads it as JSON).
struct StatisticsParts {
  std::uint32_t total_terms_count = 0;
  DocumentLengths::Lengths lengths;
};

std::optional<StatisticsParts> read_statistics_text(std::string_view text) {
  std::size_t at = 0;
  const auto literal = [&](std::string_view expected) {
    if (text.substr(at, expected.size()) != expected) return false;
    at += expected.size();
    return true;
  };
  const auto number = [&](std::uint32_t& out) {
    const char* begin = text.data() + at;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), out);
    if (ec != std::errc() || end == begin || (*begin == '0' && end - begin > 1)) return false;
    at += static_cast<std::size_t>(end - begin);
    return true;
  };
  StatisticsParts out;
  std::uint32_t doc_count = 0;
  if (!literal("{\"total_terms_count\":") || !number(out.total_terms_count) ||
      !literal(",\"total_doc_count\":") || !number(doc_count) ||
      !literal(",\"document_length\":{"))
    return std::nullopt;
  out.lengths.reserve(doc_count);
  if (!literal("}")) {
    do {
      std::uint32_t doc = 0, length = 0;
      if (!literal("\"") || !number(doc) || !literal("\":") || !number(length)) return std::nullopt;
      out.lengths.emplace_back(doc, length);
    } while (literal(","));
    if (!literal("}")) return std::nullopt;
  }
  if (!literal("}") || at != text.size() || out.lengths.size() != doc_count) return std::nullopt;
  std::sort(out.lengths.begin(), out.lengths.end());  // the file orders ids by their text
  return out;
}

// The statistics of a merge input.
Result<StatisticsParts> input_statistics(FileSystem& fs, const InvertedSegment& input) {
  auto file = VIMO_TRY(fs.open(segment_file(input.path(), "statistics")));
  PagedString text(static_cast<std::size_t>(VIMO_TRY(file->size())), '\0');
  VIMO_TRY(file->read_exact_at(0, std::span(text.data(), text.size())));
  if (auto parts = read_statistics_text(text)) return std::move(*parts);
  const InvertedIndexStatistics statistics = VIMO_TRY(parse_statistics(text));
  return StatisticsParts{statistics.total_terms_count,
                         DocumentLengths::Lengths(statistics.document_length.begin(),
                                                  statistics.document_length.end())};
}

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
  // A document's record from its occurrences: written as they stand when each list
  // ascends already (a document's tokens in writing order), else through fill.
  void encode(std::string& out, float score, std::span<const Occurrence> occurrences) {
    for (std::size_t i = 1; i < occurrences.size(); ++i) {
      const Occurrence& a = occurrences[i - 1];
      const Occurrence& b = occurrences[i];
      if (b.position < a.position || b.start_offset < a.start_offset ||
          b.end_offset < a.end_offset) {
        fill(occurrences);
        encode(out, score);
        return;
      }
    }
    std::size_t at = out.size();
    out.resize(at + 8 + 12 * occurrences.size());
    set_le<float>(out, at, score);
    set_le<std::uint32_t>(out, at + 4, static_cast<std::uint32_t>(occurrences.size()));
    at += 8;
    for (const Occurrence& o : occurrences) {
      set_le<std::uint32_t>(out, at, o.position);
      set_le<std::uint32_t>(out, at + 4, o.start_offset);
      set_le<std::uint32_t>(out, at + 8, o.end_offset);
      at += 12;
    }
  }

 private:
  std::vector<std::uint32_t> positions_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> ends_;
};

// Appends `value` little-endian at the end of `out`, in one step.
template <class T>
void append_le(std::string& out, T value) {
  const auto bits = std::bit_cast<detail::LeUnsigned<sizeof(T)>>(value);
  char bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bits >> (8 * i)));
  out.append(bytes, sizeof(T));
}

// Appends one term's postings to the posting file as its documents come, ascending by id:
// the term header, then per posting segment (documents sharing the upper 16 bits of their
// ids) its header and its blocks (documents sharing the upper 24 bits). A block is kept
// until it is complete (its head needs its maximum and its offsets); the maxima and the
// last document of the headers before it are filled in once known, so that a term of any
// size costs one block in memory, the posting file being written out between blocks. The
// term's entry of n.meta goes to `meta` as it is written (PostingsMeta::encode_entry's
// bytes), its counts filled in at the end.
class TermEncoder {
 public:
  TermEncoder(PostingWriter& posting, std::string& meta) : posting_(posting), meta_(meta) {}

  void begin(std::uint32_t term_id, std::uint32_t document_count) {
    std::string& out = posting_.buffer();
    append_le<std::uint32_t>(meta_, term_id);
    append_le<std::uint64_t>(meta_, posting_.position());
    segment_count_at_ = meta_.size();
    append_le<std::uint64_t>(meta_, 0);
    segment_count_ = 0;
    term_at_ = posting_.position();
    append_le<std::uint32_t>(out, term_id);
    append_le<std::uint32_t>(out, document_count);
    append_le<float>(out, 0.0f);  // the maximum, filled in by finish
    term_max_ = 0.0f;
    in_segment_ = false;
  }

  // Adds the term's next document; `record(out)` appends its record.
  template <class Record>
  Result<void> add(std::uint32_t doc_id, float score, const Record& record) {
    const auto segment_key = static_cast<std::uint16_t>(doc_id >> 16);
    const auto block_key = static_cast<std::uint8_t>(doc_id >> 8);
    if (in_segment_ && segment_key != segment_key_) {
      VIMO_TRY(end_segment());
    } else if (!offsets_.empty() && block_key != block_key_) {
      VIMO_TRY(end_block());
    }
    if (!in_segment_) begin_segment(segment_key, doc_id);
    block_key_ = block_key;
    offsets_.push_back(static_cast<std::uint8_t>(doc_id));
    if (score > block_max_) block_max_ = score;
    last_doc_ = doc_id;
    record(block_records_);
    return {};
  }

  // REQUIRES: at least one document added since begin.
  Result<void> finish() {
    VIMO_TRY(end_segment());
    set_le<std::uint64_t>(meta_, segment_count_at_, segment_count_);
    return patch_le<float>(term_at_ + 8, term_max_);
  }

 private:
  void begin_segment(std::uint16_t key, std::uint32_t first_doc) {
    std::string& out = posting_.buffer();
    append_le<std::uint16_t>(meta_, key);
    append_le<std::uint64_t>(meta_, posting_.position());
    block_count_at_ = meta_.size();
    append_le<std::uint64_t>(meta_, 0);
    block_count_ = 0;
    segment_at_ = posting_.position();
    append_le<std::uint16_t>(out, key);
    append_le<float>(out, 0.0f);  // the maximum and the last document, filled in at its end
    append_le<std::uint16_t>(out, static_cast<std::uint16_t>(first_doc));
    append_le<std::uint16_t>(out, 0);
    segment_key_ = key;
    segment_max_ = 0.0f;
    in_segment_ = true;
  }

  Result<void> end_block() {
    std::string& out = posting_.buffer();
    append_le<std::uint8_t>(meta_, block_key_);
    append_le<std::uint64_t>(meta_, posting_.position());
    encode_block_head(out, block_key_, block_max_, offsets_);
    out.append(block_records_);
    append_le<std::uint64_t>(meta_, posting_.position());
    ++block_count_;
    if (block_max_ > segment_max_) segment_max_ = block_max_;
    offsets_.clear();
    block_records_.clear();
    block_max_ = 0.0f;
    return posting_.maybe_flush();
  }

  Result<void> end_segment() {
    VIMO_TRY(end_block());
    set_le<std::uint64_t>(meta_, block_count_at_, block_count_);
    VIMO_TRY(patch_le<float>(segment_at_ + 2, segment_max_));
    VIMO_TRY(patch_le<std::uint16_t>(segment_at_ + 8, static_cast<std::uint16_t>(last_doc_)));
    if (segment_max_ > term_max_) term_max_ = segment_max_;
    ++segment_count_;
    in_segment_ = false;
    return {};
  }

  template <class T>
  Result<void> patch_le(std::uint64_t at, T value) {
    std::string bytes;
    append_le<T>(bytes, value);
    return posting_.patch(at, bytes);
  }

  PostingWriter& posting_;
  std::string& meta_;
  std::uint64_t term_at_ = 0;
  std::size_t segment_count_at_ = 0;
  std::uint64_t segment_count_ = 0;
  float term_max_ = 0.0f;
  bool in_segment_ = false;
  std::uint16_t segment_key_ = 0;
  std::uint64_t segment_at_ = 0;
  std::size_t block_count_at_ = 0;
  std::uint64_t block_count_ = 0;
  float segment_max_ = 0.0f;
  std::uint8_t block_key_ = 0;
  float block_max_ = 0.0f;
  std::uint32_t last_doc_ = 0;
  std::vector<std::uint8_t> offsets_;
  std::string block_records_;
};

// n.meta, streamed: the term count, then each term's entry as its postings are written,
// so that no segment's meta is held whole in memory. Failures are BinaryCodecError, as an
// encoded meta that cannot be written has always been.
class MetaWriter {
 public:
  static Result<MetaWriter> open(FileSystem& fs, const std::filesystem::path& path,
                                 std::uint64_t term_count) {
    auto file = codec(fs.open(segment_file(path, "meta")));
    if (!file) return std::unexpected(std::move(file).error());
    if (auto cut = codec((*file)->truncate(0)); !cut) return std::unexpected(std::move(cut).error());
    MetaWriter out(std::move(*file));
    put_le<std::uint64_t>(out.writer_.buffer(), term_count);
    return out;
  }
  // Where TermEncoder puts the entries; maybe_flush after each term.
  std::string& buffer() { return writer_.buffer(); }
  Result<void> maybe_flush() { return codec(writer_.maybe_flush()); }
  Result<void> finish() { return codec(writer_.finish()); }

 private:
  explicit MetaWriter(std::unique_ptr<File> file) : writer_(std::move(file)) {}
  template <class T>
  static Result<T> codec(Result<T> result) {
    if (result) return result;
    return std::unexpected(Error::BinaryCodecError{CodecFailure(result.error().to_string())});
  }

  PostingWriter writer_;
};

// Opens the segment that the four files (written and synced) make. Its meta is read back
// from the file when a query needs it, as an opened segment's is.
Result<std::shared_ptr<const InvertedSegment>> finish_segment(
    FileSystem& fs, const std::filesystem::path& path, std::uint64_t number) {
  auto meta_reader =
      VIMO_TRY(PostingsMetaReader::open(VIMO_TRY(fs.open(segment_file(path, "meta")))));
  auto dictionary = VIMO_TRY(TermDictionary::open(fs, segment_file(path, "term_dictionary")));
  // The statistics stay on disk too (read when asked for): one map entry per document.
  return std::make_shared<const InvertedSegment>(fs, path, number, std::move(dictionary),
                                                 std::move(meta_reader), std::nullopt);
}

// n.statistics, streamed to the file a piece at a time and synced. Failures are JsonError,
// as a statistics record that cannot be written has always been.
Result<void> write_statistics(
    FileSystem& fs, const std::filesystem::path& path, std::uint32_t total_terms_count,
    std::uint32_t total_doc_count,
    std::span<const std::pair<std::uint32_t, std::uint32_t>> document_length) {
  const auto written = [&]() -> Result<void> {
    auto file = VIMO_TRY(fs.open(segment_file(path, "statistics")));
    VIMO_TRY(file->truncate(0));
    std::uint64_t at = 0;
    VIMO_TRY(statistics_json_pieces(total_terms_count, total_doc_count, document_length,
                                    [&](std::string_view piece) -> Result<void> {
                                      VIMO_TRY(file->write_at(at, piece));
                                      at += piece.size();
                                      return {};
                                    }));
    return file->sync();
  }();
  if (!written) return std::unexpected(Error::json(written.error().to_string()));
  return {};
}

}  // namespace

Result<std::shared_ptr<const InvertedSegment>> write_segment(FileSystem& fs,
                                                             const FieldStore& store) {
  const std::deque<BufferedToken>& tokens = store.tokens();
  if (store.document_length().empty()) vimo::panic("segment_write needs a document");
  if (tokens.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error(WriterError(WriterError::Error{"too many tokens"})));
  }
  const std::filesystem::path& path = store.segment_path();

  // The statistics without a copy of the lengths: the file is written from the store's.
  const auto total_terms_count = static_cast<std::uint32_t>(tokens.size());
  const auto total_doc_count = static_cast<std::uint32_t>(store.document_length().size());

  GroupedTokens grouped_tokens = group_tokens(store);
  const auto& terms = grouped_tokens.terms;
  const auto& run_begin = grouped_tokens.run_begin;
  auto& grouped = grouped_tokens.occurrences;

  VIMO_TRY(write_term_dictionary(fs, segment_file(path, "term_dictionary"), terms.size(),
                                 [&](std::size_t t) { return terms[t]; }));
  VIMO_TRY(write_statistics(fs, path, total_terms_count, total_doc_count,
                            store.document_length()));

  auto posting_file = VIMO_TRY(fs.open(segment_file(path, "posting")));
  VIMO_TRY(posting_file->truncate(0));
  PostingWriter posting(std::move(posting_file));
  const float average_length = bm25_average_length(total_terms_count, total_doc_count);
  const DocumentLengths document_length(store.document_length(), average_length);
  MetaWriter meta = VIMO_TRY(MetaWriter::open(fs, path, terms.size()));
  TermEncoder encoder(posting, meta.buffer());
  RecordLists lists;

  for (std::uint32_t term_id = 0; term_id < terms.size(); ++term_id) {
    // The term's documents in ascending id order.
    const std::span<Occurrence> occurrences(grouped.data() + run_begin[term_id],
                                            run_begin[term_id + 1] - run_begin[term_id]);
    const auto by_doc = [](const Occurrence& a, const Occurrence& b) {
      return a.doc_id < b.doc_id;
    };
    if (!std::is_sorted(occurrences.begin(), occurrences.end(), by_doc))
      std::stable_sort(occurrences.begin(), occurrences.end(), by_doc);
    std::uint32_t document_count = 0;
    for (std::size_t i = 0; i < occurrences.size(); ++i)
      document_count += i == 0 || occurrences[i].doc_id != occurrences[i - 1].doc_id;
    const float weight = bm25_weight(total_doc_count, document_count);
    encoder.begin(term_id, document_count);
    for (std::size_t i = 0; i < occurrences.size();) {
      std::size_t j = i + 1;
      while (j < occurrences.size() && occurrences[j].doc_id == occurrences[i].doc_id) ++j;
      const std::span<const Occurrence> own = occurrences.subspan(i, j - i);
      const float score = bm25_score_from_part(weight, static_cast<std::uint32_t>(j - i),
                                               document_length(own.front().doc_id));
      VIMO_TRY(encoder.add(own.front().doc_id, score,
                           [&](std::string& out) { lists.encode(out, score, own); }));
      i = j;
    }
    VIMO_TRY(encoder.finish());
    VIMO_TRY(meta.maybe_flush());
    VIMO_TRY(posting.maybe_flush());
  }
  VIMO_TRY(posting.finish());
  VIMO_TRY(meta.finish());
  return finish_segment(fs, path, store.segment_number());
}

namespace {

// The bytes of a run, written through a buffer in pieces of some 64 KiB, their CRC-32C kept as
// they go. The buffer is sized once, with room for the record that passes the mark, and
// stays below the size from which the allocator maps blocks of their own: a mapped block
// freed would raise that size, and the flush's later blocks would stay in the heap.
class RunWriter {
 public:
  static constexpr std::size_t kFlushBytes = std::size_t{64} << 10;

  explicit RunWriter(std::unique_ptr<File> file) : file_(std::move(file)) {
    buffer_.reserve(kFlushBytes + kFlushBytes / 2);
  }
  std::string& buffer() { return buffer_; }
  std::uint64_t position() const { return written_ + buffer_.size(); }
  std::uint32_t crc() const { return transducer::bytes::crc32c_finish(crc_); }
  Result<void> maybe_flush() { return buffer_.size() >= kFlushBytes ? flush() : Result<void>{}; }
  Result<void> flush() {
    crc_ = transducer::bytes::crc32c_update(crc_, as_bytes(buffer_));
    VIMO_TRY(file_->write_at(written_, buffer_));
    written_ += buffer_.size();
    buffer_.clear();
    return {};
  }
  // Appends `bytes` without counting them into the CRC (the footer).
  Result<void> write_unhashed(std::string_view bytes) {
    VIMO_TRY(file_->write_at(written_, bytes));
    written_ += bytes.size();
    return {};
  }

  static std::span<const std::uint8_t> as_bytes(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  }

 private:
  std::unique_ptr<File> file_;
  std::uint64_t written_ = 0;
  std::uint32_t crc_ = transducer::bytes::kCrcInit;
  std::string buffer_;
};

// The distinct terms of a store's tokens in byte order, with each term id's rank among them
// and where the term's occurrences start in the order grouped by rank.
struct RankedTerms {
  PagedVector<std::uint32_t> ids;         // by rank
  PagedVector<std::uint32_t> rank_begin;  // by rank, one more at the end: the total
};

RankedTerms rank_terms(const FieldStore& store, PagedVector<std::uint32_t>& next) {
  const TermTable& table = store.terms();
  next.assign(table.size(), 0);  // first the counts, then where each id's next token goes
  for (const BufferedToken& token : store.tokens()) ++next[token.term];
  // Sorted by the first eight bytes as a number, the rest compared only on a tie: most
  // comparisons then cost no call and no look at the bytes.
  struct Key {
    std::uint64_t prefix;
    std::uint32_t id;
  };
  PagedVector<Key> keys;
  keys.reserve(table.size());
  for (std::uint32_t id = 0; id < table.size(); ++id) {
    if (next[id] == 0) continue;
    const std::string_view term = table.term(id);
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i)
      prefix = (prefix << 8) | (i < term.size() ? static_cast<unsigned char>(term[i]) : 0u);
    keys.push_back(Key{prefix, id});
  }
  // A radix sort on the prefixes, a byte a pass from the last (a pass where every key has
  // the same byte is skipped), then the rare runs of equal prefixes by their bytes.
  {
    std::vector<std::array<std::uint32_t, 256>> counts(8);
    for (auto& c : counts) c.fill(0);
    for (const Key& key : keys)
      for (std::size_t b = 0; b < 8; ++b) ++counts[b][(key.prefix >> (8 * b)) & 0xff];
    PagedVector<Key> spare(keys.size());
    for (std::size_t b = 0; b < 8; ++b) {
      std::array<std::uint32_t, 256>& c = counts[b];
      if (std::find(c.begin(), c.end(), keys.size()) != c.end()) continue;
      std::uint32_t at = 0;
      for (std::uint32_t& n : c) at += std::exchange(n, at);
      for (const Key& key : keys) spare[c[(key.prefix >> (8 * b)) & 0xff]++] = key;
      keys.swap(spare);
    }
  }
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i + 1;
    while (j < keys.size() && keys[j].prefix == keys[i].prefix) ++j;
    if (j - i > 1) {
      std::sort(keys.begin() + static_cast<std::ptrdiff_t>(i),
                keys.begin() + static_cast<std::ptrdiff_t>(j), [&](const Key& a, const Key& b) {
                  const std::string_view x = table.term(a.id), y = table.term(b.id);
                  // A shorter term padded with zeros ties with a longer one.
                  return x.size() <= 8 && y.size() <= 8 ? x.size() < y.size() : x < y;
                });
    }
    i = j;
  }
  RankedTerms out;
  out.ids.reserve(keys.size());
  out.rank_begin.assign(keys.size() + 1, 0);
  for (std::size_t rank = 0; rank < keys.size(); ++rank) {
    const std::uint32_t id = keys[rank].id;
    out.ids.push_back(id);
    out.rank_begin[rank + 1] = out.rank_begin[rank] + next[id];
    next[id] = out.rank_begin[rank];
  }
  return out;
}

}  // namespace

Result<std::uint64_t> write_run(FileSystem& fs, const std::filesystem::path& path,
                                const FieldStore& store) {
  if (store.document_length().empty()) vimo::panic("write_run needs a document");
  const std::deque<BufferedToken>& tokens = store.tokens();
  if (tokens.size() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(Error(WriterError(WriterError::Error{"too many tokens"})));
  // The tokens grouped by term as a permutation of their indexes (4 bytes a token, where a
  // copy of each would take 16 beside the buffer it copies), writing order kept in a term.
  PagedVector<std::uint32_t> next;
  const RankedTerms terms = rank_terms(store, next);
  PagedVector<std::uint32_t> order(tokens.size());
  {
    std::uint32_t i = 0;
    for (const BufferedToken& token : tokens) order[next[token.term]++] = i++;
  }
  PagedVector<std::uint32_t>().swap(next);
  constexpr std::size_t kGatherAhead = 16;
  auto file = VIMO_TRY(fs.open(path));
  VIMO_TRY(file->truncate(0));
  RunWriter run(std::move(file));
  for (const auto& [doc, length] : store.document_length()) {
    append_le<std::uint32_t>(run.buffer(), doc);
    append_le<std::uint32_t>(run.buffer(), length);
    VIMO_TRY(run.maybe_flush());
  }
  const std::uint64_t terms_start = run.position();
  for (const std::uint32_t id : terms.ids) {
    const std::string_view term = store.terms().term(id);
    append_le<std::uint32_t>(run.buffer(), static_cast<std::uint32_t>(term.size()));
    run.buffer().append(term);
    VIMO_TRY(run.maybe_flush());
  }
  const std::uint64_t postings_start = run.position();
  RecordLists lists;
  PagedVector<Occurrence> occurrences;
  for (std::size_t rank = 0; rank < terms.ids.size(); ++rank) {
    occurrences.clear();
    for (std::uint32_t j = terms.rank_begin[rank]; j < terms.rank_begin[rank + 1]; ++j) {
      // The tokens are read out of writing order: ask for one a few reads ahead, so that
      // its cache miss overlaps the ones before it.
      if (j + kGatherAhead < order.size()) __builtin_prefetch(&tokens[order[j + kGatherAhead]]);
      const BufferedToken& token = tokens[order[j]];
      occurrences.push_back(
          Occurrence{token.doc_id, token.position, token.start_offset, token.end_offset});
    }
    const auto by_doc = [](const Occurrence& a, const Occurrence& b) {
      return a.doc_id < b.doc_id;
    };
    if (!std::is_sorted(occurrences.begin(), occurrences.end(), by_doc))
      std::stable_sort(occurrences.begin(), occurrences.end(), by_doc);
    // The header first (a document's record takes 12 bytes and 12 an occurrence), then the
    // records as they are encoded: a frequent term's postings never sit whole in the buffer.
    const std::span<const Occurrence> all(occurrences);
    std::uint32_t documents = 0;
    for (std::size_t a = 0; a < all.size(); ++a)
      documents += a == 0 || all[a].doc_id != all[a - 1].doc_id;
    append_le<std::uint32_t>(run.buffer(), documents);
    append_le<std::uint64_t>(run.buffer(), 12 * std::uint64_t{documents} + 12 * all.size());
    for (std::size_t a = 0; a < all.size();) {
      std::size_t b = a + 1;
      while (b < all.size() && all[b].doc_id == all[a].doc_id) ++b;
      append_le<std::uint32_t>(run.buffer(), all[a].doc_id);
      lists.encode(run.buffer(), 0.0f, all.subspan(a, b - a));
      a = b;
      VIMO_TRY(run.maybe_flush());
    }
    VIMO_TRY(run.maybe_flush());
  }
  const std::uint64_t end = run.position();
  VIMO_TRY(run.flush());
  std::string footer;
  append_le<std::uint64_t>(footer, store.document_length().size());
  append_le<std::uint64_t>(footer, store.tokens().size());
  append_le<std::uint64_t>(footer, terms.ids.size());
  append_le<std::uint64_t>(footer, postings_start - terms_start);
  append_le<std::uint64_t>(footer, end - postings_start);
  append_le<std::uint32_t>(footer, run.crc());
  append_le<std::uint32_t>(footer, kRunVersion);
  append_le<std::uint32_t>(footer, transducer::bytes::crc32c(RunWriter::as_bytes(footer)));
  append_le<std::uint32_t>(footer, kRunMagic);
  VIMO_TRY(run.write_unhashed(footer));
  return end + footer.size();
}

namespace {

// A document of a term in one of the merged segments: its record read in place.
struct MergedDocument {
  std::uint32_t doc_id;
  std::uint32_t term_freq;
  const char* occurrences;  // a stored record's, or
  const Occurrence* buffered;  // a buffered document's (term_freq of them)
  float score;
};

Error merge_damage(const std::filesystem::path& path, std::string_view what) {
  return Error::data_corrupted("cannot merge segment " + path.string() + ": " + std::string(what));
}

// A merge input's posting file, read front to back through a window: the merge asks for
// each input's terms in their id order, which is the order of their bytes in the file, so
// memory holds a window per input instead of the files.
class InputWindow {
 public:
  // What the posting windows of one merge hold together, and the bounds of one window.
  // The merge reads each window front to back a block or a record at a time, so a window
  // need not hold a term (a longer record is read whole): the windows share one budget, so
  // that a load that leaves many runs does not hold a large window for each of them, and a
  // window keeps at least a page.
  static constexpr std::uint64_t kAllWindowsBytes = std::uint64_t{256} << 10;
  static constexpr std::uint64_t kMinWindowBytes = std::uint64_t{4} << 10;
  static constexpr std::uint64_t kMaxWindowBytes = std::uint64_t{128} << 10;

  // The window takes its share of `all` among `inputs`, within [kMinWindowBytes, `most`].
  static Result<InputWindow> open(FileSystem& fs, const std::filesystem::path& path,
                                  std::size_t inputs, std::uint64_t all = kAllWindowsBytes,
                                  std::uint64_t most = kMaxWindowBytes) {
    auto file = VIMO_TRY(fs.open(path));
    const std::uint64_t size = VIMO_TRY(file->size());
    const std::uint64_t window =
        std::clamp<std::uint64_t>(all / std::max<std::size_t>(1, inputs), kMinWindowBytes, most);
    return InputWindow(std::move(file), size, window, path);
  }
  const std::filesystem::path& path() const { return path_; }
  // Gives the window's memory back (a later range reads again).
  void release() {
    PagedString().swap(bytes_);
    first_ = 0;
  }

  // The bytes from `start` on that the window holds, up to `end` and at least `need` of
  // them (read from `start` when it holds fewer). They stay valid until the next call.
  Result<std::span<const char>> from(std::uint64_t start, std::uint64_t need, std::uint64_t end) {
    if (start > end || need > end - start || end > size_)
      return std::unexpected(merge_damage(path_, "a record lies beyond its section"));
    if (start < first_ || start + need > first_ + bytes_.size()) VIMO_TRY(range(start, start + need));
    const std::uint64_t stop = std::min(end, first_ + bytes_.size());
    return std::span<const char>(bytes_).subspan(static_cast<std::size_t>(start - first_),
                                                 static_cast<std::size_t>(stop - start));
  }

  // The bytes [start, end). They stay valid until the next call.
  Result<std::span<const char>> range(std::uint64_t start, std::uint64_t end) {
    if (start > end || end > size_)
      return std::unexpected(merge_damage(path_, "a term's postings lie beyond the file"));
    if (start < first_ || end > first_ + bytes_.size()) {
      const std::uint64_t length = std::min(size_ - start, std::max(end - start, window_bytes_));
      bytes_.resize(static_cast<std::size_t>(length));
      VIMO_TRY(file_->read_exact_at(start, std::span(bytes_.data(), bytes_.size())));
      first_ = start;
    }
    return std::span<const char>(bytes_).subspan(static_cast<std::size_t>(start - first_),
                                                 static_cast<std::size_t>(end - start));
  }

 private:
  InputWindow(std::unique_ptr<File> file, std::uint64_t size, std::uint64_t window_bytes,
              std::filesystem::path path)
      : file_(std::move(file)), size_(size), window_bytes_(window_bytes), path_(std::move(path)) {}

  std::unique_ptr<File> file_;
  std::uint64_t size_;
  std::uint64_t window_bytes_;
  std::filesystem::path path_;
  PagedString bytes_;
  std::uint64_t first_ = 0;
};

// A term's documents in a merge input, read block by block through the input's window as
// the merge asks for them; a document's record points into the window until the next call.
class SegmentTermReader {
 public:
  // Starts on `postings` (a term of the window's segment, whose meta entry the caller keeps
  // in place until the term is done); returns the document count of the term's header.
  Result<std::uint32_t> start(InputWindow& window, const TermPostings& postings) {
    window_ = &window;
    postings_ = postings;
    entry_ = postings.first();
    segment_ = 0;
    block_ = 0;
    in_block_ = false;
    const PostingSegmentEntry last = postings.last();
    start_ = postings.offset;
    end_ = last.block_range(last.block_count() - 1).end;
    if (end_ < start_ || end_ - start_ < 12)
      return std::unexpected(merge_damage(window.path(), "a term's postings are cut short"));
    const std::span<const char> head = VIMO_TRY(window.range(start_, start_ + 12));
    return get_le<std::uint32_t>(head, 4);
  }

  // The next document; false after the last.
  Result<bool> next(MergedDocument& out) {
    for (;;) {
      if (in_block_) {
        const BlockReader::Step step = reader_.next(record_);
        if (step == BlockReader::Step::kShort)
          return std::unexpected(merge_damage(window_->path(), "short block"));
        if (step != BlockReader::Step::kEnd) {
          out = MergedDocument{static_cast<std::uint32_t>(base_ | record_.offset),
                               record_.term_freq, record_.occurrences, nullptr, 0.0f};
          return true;
        }
        in_block_ = false;
        ++block_;
      }
      if (block_ == entry_.block_count()) {
        if (++segment_ == postings_.segment_count) return false;
        entry_ = entry_.next();
        block_ = 0;
      }
      const std::uint8_t block_key = entry_.block_key(block_);
      const BlockRange range = entry_.block_range(block_);
      if (range.start < start_ || range.end > end_ || range.start > range.end)
        return std::unexpected(merge_damage(window_->path(), "a block lies outside its term"));
      const std::span<const char> bytes = VIMO_TRY(window_->range(range.start, range.end));
      VIMO_TRY(InvertedSegment::read_block(bytes, block_key, BlockRange{0, range.end - range.start},
                                           reader_));
      base_ = posting_block_base(entry_.key(), block_key);
      in_block_ = true;
    }
  }

 private:
  InputWindow* window_ = nullptr;
  TermPostings postings_;
  PostingSegmentEntry entry_{nullptr};
  std::size_t segment_ = 0;
  std::size_t block_ = 0;
  bool in_block_ = false;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
  DocId base_ = 0;
  BlockReader reader_;
  BlockRecord record_;
};

// A run (write_run's file) as a merge source: its footer and every byte of its body
// checked against their CRCs when it opens, its document lengths read whole, then its terms
// and its postings each read front to back through a window.
class RunInput {
 public:
  // The terms are small beside the postings: small windows, sharing a smaller budget.
  static constexpr std::uint64_t kAllTermsWindowsBytes = std::uint64_t{64} << 10;
  static constexpr std::uint64_t kTermsWindowBytes = std::uint64_t{16} << 10;

  static Result<RunInput> open(FileSystem& fs, const std::filesystem::path& path,
                               std::size_t sources) {
    auto file = VIMO_TRY(fs.open(path));
    const std::uint64_t size = VIMO_TRY(file->size());
    if (size < kRunFooterBytes) return std::unexpected(merge_damage(path, "run cut short"));
    std::string footer(kRunFooterBytes, '\0');
    VIMO_TRY(file->read_exact_at(size - kRunFooterBytes, std::span(footer.data(), footer.size())));
    const std::span<const char> f(footer);
    if (get_le<std::uint32_t>(f, 52) != kRunMagic || get_le<std::uint32_t>(f, 44) != kRunVersion ||
        get_le<std::uint32_t>(f, 48) !=
            transducer::bytes::crc32c(RunWriter::as_bytes(std::string_view(footer).substr(0, 48))))
      return std::unexpected(merge_damage(path, "bad run footer"));
    const std::uint64_t doc_count = get_le<std::uint64_t>(f, 0);
    const std::uint64_t terms_bytes = get_le<std::uint64_t>(f, 24);
    const std::uint64_t postings_bytes = get_le<std::uint64_t>(f, 32);
    const std::uint64_t body = size - kRunFooterBytes;
    if (doc_count > body / 8 || terms_bytes > body || postings_bytes > body ||
        8 * doc_count + terms_bytes + postings_bytes != body)
      return std::unexpected(merge_damage(path, "run sections do not fit"));
    // The body against its CRC, a piece at a time.
    std::uint32_t crc = transducer::bytes::kCrcInit;
    std::string piece;
    for (std::uint64_t at = 0; at < body;) {
      piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(body - at, 64 << 10)));
      VIMO_TRY(file->read_exact_at(at, std::span(piece.data(), piece.size())));
      crc = transducer::bytes::crc32c_update(crc, RunWriter::as_bytes(piece));
      at += piece.size();
    }
    if (transducer::bytes::crc32c_finish(crc) != get_le<std::uint32_t>(f, 40))
      return std::unexpected(merge_damage(path, "run checksum mismatch"));
    RunInput out(
        VIMO_TRY(InputWindow::open(fs, path, sources, kAllTermsWindowsBytes, kTermsWindowBytes)),
        VIMO_TRY(InputWindow::open(fs, path, sources)));
    out.total_terms_ = get_le<std::uint64_t>(f, 8);
    out.term_count_ = get_le<std::uint64_t>(f, 16);
    out.document_count_ = static_cast<std::size_t>(doc_count);
    out.term_at_ = 8 * doc_count;
    out.terms_start_ = out.term_at_;
    out.terms_end_ = out.term_at_ + terms_bytes;
    out.posting_at_ = out.terms_end_;
    out.postings_end_ = body;
    return out;
  }

  std::uint64_t total_terms() const { return total_terms_; }
  std::size_t document_count() const { return document_count_; }
  // Appends the run's document lengths to `out`, read a window at a time.
  Result<void> append_lengths(DocumentLengths::Lengths& out) {
    const std::uint64_t end = 8 * std::uint64_t{document_count_};
    const std::size_t first = out.size();
    for (std::uint64_t at = 0; at < end;) {
      const std::span<const char> bytes = VIMO_TRY(postings_.from(at, 8, end));
      for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        out.emplace_back(get_le<std::uint32_t>(bytes, i), get_le<std::uint32_t>(bytes, i + 4));
        if (out.size() > first + 1 && out[out.size() - 2].first >= out.back().first)
          return std::unexpected(merge_damage(path(), "run lengths out of order"));
      }
      at += bytes.size() / 8 * 8;
    }
    return {};
  }
  // The current term, valid until the next call of next_term; has_term() is false after
  // the last.
  std::string_view term() const { return term_; }
  bool has_term() const { return has_term_; }

  // Moves to the next term (in byte order); false after the last.
  Result<bool> next_term() {
    if (terms_read_ == term_count_) {
      if (term_at_ != terms_end_) return std::unexpected(merge_damage(path(), "run terms overrun"));
      terms_.release();
      std::string().swap(term_);
      has_term_ = false;
      return false;
    }
    const std::uint32_t size =
        get_le<std::uint32_t>(VIMO_TRY(within(terms_, term_at_, 4, terms_end_)));
    const std::span<const char> bytes = VIMO_TRY(within(terms_, term_at_ + 4, size, terms_end_));
    const std::string_view next(bytes.data(), bytes.size());
    if (terms_read_ > 0 && next <= std::string_view(term_))
      return std::unexpected(merge_damage(path(), "run terms out of order"));
    term_.assign(next);
    term_at_ += 4 + std::uint64_t{size};
    ++terms_read_;
    has_term_ = true;
    return true;
  }
  // Reads the terms again from the first (the postings pass follows them).
  Result<void> restart_terms() {
    term_at_ = terms_start_;
    terms_read_ = 0;
    VIMO_TRY(next_term());
    return {};
  }

  // Starts on the postings of the next term; returns its document count.
  Result<std::uint32_t> begin_postings() {
    const std::span<const char> head = VIMO_TRY(within(postings_, posting_at_, 12, postings_end_));
    const std::uint32_t documents = get_le<std::uint32_t>(head, 0);
    const std::uint64_t size = get_le<std::uint64_t>(head, 4);
    if (size > postings_end_ - posting_at_ - 12)
      return std::unexpected(merge_damage(path(), "run record beyond its section"));
    if (documents == 0) return std::unexpected(merge_damage(path(), "run postings do not fit"));
    document_at_ = posting_at_ + 12;
    term_end_ = document_at_ + size;
    documents_left_ = documents;
    return documents;
  }
  // The term's next document, its record pointing into the window until the next call;
  // false after the last.
  Result<bool> next_document(MergedDocument& out) {
    if (documents_left_ == 0) {
      if (document_at_ != term_end_)
        return std::unexpected(merge_damage(path(), "run postings do not fit"));
      posting_at_ = term_end_;
      return false;
    }
    if (term_end_ - document_at_ < 12)
      return std::unexpected(merge_damage(path(), "short run record"));
    // Mostly one look at the window: the record's head, and its occurrences after it.
    std::span<const char> bytes = VIMO_TRY(postings_.from(document_at_, 12, term_end_));
    const std::uint32_t doc = get_le<std::uint32_t>(bytes, 0);
    const std::uint32_t tf = get_le<std::uint32_t>(bytes, 8);
    if (tf == 0 || (term_end_ - document_at_ - 12) / 12 < tf)
      return std::unexpected(merge_damage(path(), "short run record"));
    const std::uint64_t size = 12 + 12 * std::uint64_t{tf};
    if (bytes.size() < size) bytes = VIMO_TRY(postings_.from(document_at_, size, term_end_));
    out = MergedDocument{doc, tf, bytes.data() + 12, nullptr, 0.0f};
    document_at_ += size;
    --documents_left_;
    return true;
  }

 private:
  RunInput(InputWindow terms, InputWindow postings)
      : terms_(std::move(terms)), postings_(std::move(postings)) {}
  const std::filesystem::path& path() const { return terms_.path(); }
  Result<std::span<const char>> within(InputWindow& window, std::uint64_t at, std::uint64_t size,
                                       std::uint64_t end) {
    if (at > end || size > end - at)
      return std::unexpected(merge_damage(path(), "run record beyond its section"));
    return window.range(at, at + size);
  }

  InputWindow terms_;
  InputWindow postings_;
  std::uint64_t total_terms_ = 0;
  std::uint64_t term_count_ = 0;
  std::size_t document_count_ = 0;
  std::string term_;
  bool has_term_ = false;
  std::uint64_t terms_read_ = 0;
  std::uint64_t terms_start_ = 0;
  std::uint64_t term_at_ = 0;
  std::uint64_t terms_end_ = 0;
  std::uint64_t posting_at_ = 0;
  std::uint64_t postings_end_ = 0;
  std::uint64_t document_at_ = 0;  // in the current term's postings
  std::uint64_t term_end_ = 0;
  std::uint32_t documents_left_ = 0;
};

}  // namespace

// From this many terms a merge gives its dictionary builder's memory back once done.
constexpr std::size_t kLargeDictionaryTerms = 8192;

Result<std::shared_ptr<const InvertedSegment>> merge_segments(
    FileSystem& fs, const std::filesystem::path& path, std::uint64_t number,
    std::span<const std::shared_ptr<const InvertedSegment>> inputs, const FieldStore* buffered,
    std::span<const std::filesystem::path> runs) {
  if (buffered != nullptr && buffered->empty()) buffered = nullptr;
  if (inputs.empty() && runs.empty() && buffered == nullptr)
    vimo::panic("merge_segments needs a source");
  // The sources in order: the segments, the runs, then the buffered documents.
  const std::size_t run_first = inputs.size();
  const std::size_t buffered_at = inputs.size() + runs.size();
  std::vector<RunInput> run_inputs;
  run_inputs.reserve(runs.size());
  for (const auto& run : runs)
    run_inputs.push_back(VIMO_TRY(RunInput::open(fs, run, inputs.size() + runs.size())));
  // The statistics of the union; a document in two segments is damage (each document is
  // written once).
  // The lengths of every source in one list, sized once; a source's ids mostly follow the
  // ones before them (a load's), so most need no merge into the list.
  std::uint64_t total_terms = 0;
  std::vector<StatisticsParts> parts;
  std::size_t document_count = buffered != nullptr ? buffered->document_length().size() : 0;
  for (const auto& input : inputs) {
    parts.push_back(VIMO_TRY(input_statistics(fs, *input)));
    document_count += parts.back().lengths.size();
  }
  for (const RunInput& run : run_inputs) document_count += run.document_count();
  DocumentLengths::Lengths lengths;
  lengths.reserve(document_count);
  const auto merge_from = [&lengths](std::size_t middle) {
    if (middle > 0 && middle < lengths.size() && lengths[middle - 1].first >= lengths[middle].first)
      std::inplace_merge(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(middle),
                         lengths.end());
  };
  for (StatisticsParts& part : parts) {
    total_terms += part.total_terms_count;
    const std::size_t middle = lengths.size();
    lengths.insert(lengths.end(), part.lengths.begin(), part.lengths.end());
    DocumentLengths::Lengths().swap(part.lengths);
    merge_from(middle);
  }
  for (RunInput& run : run_inputs) {
    total_terms += run.total_terms();
    const std::size_t middle = lengths.size();
    VIMO_TRY(run.append_lengths(lengths));
    merge_from(middle);
  }
  // The buffered documents: a source after the inputs, its tokens grouped by term.
  std::optional<GroupedTokens> group;
  if (buffered != nullptr) {
    total_terms += buffered->tokens().size();
    const std::size_t middle = lengths.size();
    lengths.insert(lengths.end(), buffered->document_length().begin(),
                   buffered->document_length().end());
    merge_from(middle);
    group = group_tokens(*buffered);
  }
  const std::size_t sources = buffered_at + (group ? 1 : 0);
  for (std::size_t i = 1; i < lengths.size(); ++i)
    if (lengths[i].first == lengths[i - 1].first)
      return std::unexpected(merge_damage(path, "a document is in two segments"));
  if (total_terms > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(Error(WriterError(WriterError::Error{"too many tokens"})));
  const auto total_terms_count = static_cast<std::uint32_t>(total_terms);
  const auto total_doc_count = static_cast<std::uint32_t>(lengths.size());
  // The statistics go out first, so that the list of lengths is given back (for the table
  // the scores read) before the union of the terms and the windows take their memory.
  VIMO_TRY(write_statistics(fs, path, total_terms_count, total_doc_count, lengths));
  const float average_length = bm25_average_length(total_terms_count, total_doc_count);
  const DocumentLengths document_length(std::move(lengths), average_length);

  // The union of the inputs' terms in byte order, each kept once in one buffer: the
  // inputs' dictionaries streamed side by side through a heap of their current terms, so
  // that no input's term list is held whole.
  PagedString union_bytes;
  PagedVector<std::size_t> union_ends;
  // Per input, its terms in order: (the union's term id, its own term id).
  std::vector<PagedVector<std::pair<std::uint32_t, std::uint32_t>>> input_terms(sources);
  {
    std::vector<transducer::FstStream> streams;
    streams.reserve(inputs.size());
    using Head = std::pair<std::string_view, std::uint32_t>;  // term, input
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    std::vector<std::uint64_t> ids(sources, 0);  // each source's current term id
    const auto advance = [&](std::uint32_t i) -> Result<void> {
      if (i == buffered_at) {  // the buffered terms, their ids their ranks
        if (ids[i] < group->terms.size()) heads.emplace(group->terms[ids[i]].first, i);
        return {};
      }
      if (i >= run_first) {  // a run's terms, their ids their ranks
        RunInput& run = run_inputs[i - run_first];
        if (VIMO_TRY(run.next_term())) heads.emplace(run.term(), i);
        return {};
      }
      auto item = streams[i].next();
      if (!item) return std::unexpected(Error(item.error()));
      if (!*item) return {};
      if ((*item)->value > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(merge_damage(inputs[i]->path(), "term id out of range"));
      ids[i] = (*item)->value;
      heads.emplace((*item)->key, i);
      return {};
    };
    for (std::uint32_t i = 0; i < inputs.size(); ++i) {
      auto stream = transducer::FstStream::all(inputs[i]->dictionary().image());
      if (!stream) return std::unexpected(Error(stream.error()));
      streams.push_back(std::move(*stream));
    }
    for (std::uint32_t i = 0; i < sources; ++i) VIMO_TRY(advance(i));
    std::size_t last_begin = 0;  // where the union's last term starts
    while (!heads.empty()) {
      const auto [term, i] = heads.top();
      heads.pop();
      if (union_ends.empty() || std::string_view(union_bytes).substr(last_begin) != term) {
        last_begin = union_bytes.size();
        union_bytes.append(term);
        union_ends.push_back(union_bytes.size());
      }
      // A run's terms are matched again by their bytes in the postings pass.
      if (i < run_first || i == buffered_at)
        input_terms[i].emplace_back(static_cast<std::uint32_t>(union_ends.size() - 1),
                                    static_cast<std::uint32_t>(ids[i]));
      if (i >= run_first) ++ids[i];
      VIMO_TRY(advance(i));  // `term` is invalid from here on
    }
  }
  for (RunInput& run : run_inputs) VIMO_TRY(run.restart_terms());
  const std::size_t term_count = union_ends.size();
  const auto term_bytes = [&](std::size_t t) {
    const std::size_t begin = t == 0 ? 0 : union_ends[t - 1];
    return std::string_view(union_bytes).substr(begin, union_ends[t] - begin);
  };
  VIMO_TRY(write_term_dictionary(
      fs, segment_file(path, "term_dictionary"), term_count, [&](std::size_t t) {
        return std::pair<std::string_view, std::uint64_t>(term_bytes(t), t);
      }));
  // The dictionary's builder freed a MiB or more in small blocks (its registry's nodes),
  // which this thread's pool would keep beside the postings pass and beside the other
  // fields' merges: given back here, when the dictionary was a large one.
  if (term_count >= kLargeDictionaryTerms) give_back_free_heap();

  std::vector<InputWindow> windows;
  // Each input's postings meta is read front to back as its terms come, never whole.
  std::vector<PostingsMetaCursor> metas;
  for (const auto& input : inputs) {
    windows.push_back(
        VIMO_TRY(InputWindow::open(fs, segment_file(input->path(), "posting"), inputs.size())));
    metas.push_back(VIMO_TRY(PostingsMetaCursor::open(
        VIMO_TRY(fs.open(segment_file(input->path(), "meta"))), std::uint64_t{32} << 10)));
  }
  auto posting_file = VIMO_TRY(fs.open(segment_file(path, "posting")));
  VIMO_TRY(posting_file->truncate(0));
  PostingWriter posting(std::move(posting_file));
  MetaWriter meta = VIMO_TRY(MetaWriter::open(fs, path, term_count));
  std::vector<std::size_t> cursor(sources, 0);
  std::vector<SegmentTermReader> readers(inputs.size());
  // The sources holding the current term, each with its next document: the term's
  // documents are merged from them by id as they are read, never gathered.
  struct Head {
    std::uint32_t source;
    MergedDocument document;
    std::span<const Occurrence> buffered;  // a buffered source's occurrences not yet given
  };
  std::vector<Head> heads;
  // The next document of a head's source into the head; false when it has none left.
  const auto advance = [&](Head& head) -> Result<bool> {
    const std::uint32_t i = head.source;
    if (i == buffered_at) {
      if (head.buffered.empty()) return false;
      std::size_t b = 1;
      while (b < head.buffered.size() && head.buffered[b].doc_id == head.buffered[0].doc_id) ++b;
      head.document = MergedDocument{head.buffered[0].doc_id, static_cast<std::uint32_t>(b),
                                     nullptr, head.buffered.data(), 0.0f};
      head.buffered = head.buffered.subspan(b);
      return true;
    }
    if (i >= run_first) return run_inputs[i - run_first].next_document(head.document);
    return readers[i].next(head.document);
  };
  TermEncoder encoder(posting, meta.buffer());
  RecordLists lists;
  for (std::uint32_t term_id = 0; term_id < term_count; ++term_id) {
    heads.clear();
    std::uint64_t document_count = 0;
    for (std::uint32_t i = 0; i < sources; ++i) {
      Head head{i, {}, {}};
      if (i >= run_first && i < buffered_at) {
        RunInput& run = run_inputs[i - run_first];
        if (!run.has_term() || run.term() != term_bytes(term_id)) continue;
        document_count += VIMO_TRY(run.begin_postings());
        VIMO_TRY(run.next_term());
      } else {
        if (cursor[i] == input_terms[i].size() || input_terms[i][cursor[i]].first != term_id)
          continue;
        const std::uint32_t id = input_terms[i][cursor[i]++].second;
        if (i == buffered_at) {
          // The buffered occurrences of the term, by document.
          const std::span<Occurrence> occurrences(
              group->occurrences.data() + group->run_begin[id],
              group->run_begin[id + 1] - group->run_begin[id]);
          const auto by_doc = [](const Occurrence& a, const Occurrence& b) {
            return a.doc_id < b.doc_id;
          };
          if (!std::is_sorted(occurrences.begin(), occurrences.end(), by_doc))
            std::stable_sort(occurrences.begin(), occurrences.end(), by_doc);
          for (std::size_t k = 0; k < occurrences.size(); ++k)
            document_count += k == 0 || occurrences[k].doc_id != occurrences[k - 1].doc_id;
          head.buffered = occurrences;
        } else {
          const auto postings = VIMO_TRY(metas[i].find(id));
          if (!postings)
            return std::unexpected(merge_damage(inputs[i]->path(), "term without postings"));
          document_count += VIMO_TRY(readers[i].start(windows[i], *postings));
        }
      }
      if (VIMO_TRY(advance(head))) heads.push_back(head);
    }
    if (heads.empty() || document_count > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(merge_damage(path, "a term's document count does not fit"));
    const float weight =
        bm25_weight(total_doc_count, static_cast<std::uint32_t>(document_count));
    encoder.begin(term_id, static_cast<std::uint32_t>(document_count));
    std::uint64_t written = 0;
    std::optional<std::uint32_t> previous;
    while (!heads.empty()) {
      // The head with the lowest document goes on while it stays below every other head
      // (the sources of a load hold ranges of ids one after the other).
      std::size_t lowest = 0;
      for (std::size_t k = 1; k < heads.size(); ++k)
        if (heads[k].document.doc_id < heads[lowest].document.doc_id) lowest = k;
      std::uint64_t bound = std::uint64_t{1} << 32;
      for (std::size_t k = 0; k < heads.size(); ++k)
        if (k != lowest) bound = std::min<std::uint64_t>(bound, heads[k].document.doc_id);
      Head& head = heads[lowest];
      for (;;) {
        MergedDocument& d = head.document;
        if (previous && d.doc_id <= *previous)
          return std::unexpected(merge_damage(
              path, d.doc_id == *previous ? "a document is twice in a term's postings"
                                          : "a term's postings are out of order"));
        if (d.doc_id == bound)
          return std::unexpected(merge_damage(path, "a document is twice in a term's postings"));
        if (d.doc_id > bound) break;  // another head's turn
        const auto part = document_length.find(d.doc_id);
        if (!part)
          return std::unexpected(merge_damage(path, "a posting names a document without a length"));
        d.score = bm25_score_from_part(weight, d.term_freq, *part);
        // A stored record's occurrences are copied as they stand (each list ascending
        // already); only the score is new.
        VIMO_TRY(encoder.add(d.doc_id, d.score, [&](std::string& out) {
          if (d.buffered != nullptr) {
            lists.encode(out, d.score, std::span(d.buffered, d.term_freq));
            return;
          }
          append_le<float>(out, d.score);
          append_le<std::uint32_t>(out, d.term_freq);
          out.append(d.occurrences, 12 * std::size_t{d.term_freq});
        }));
        previous = d.doc_id;
        ++written;
        if (!VIMO_TRY(advance(head))) {
          heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(lowest));
          break;
        }
      }
    }
    if (written != document_count)
      return std::unexpected(
          merge_damage(path, "a term's document count does not match its postings"));
    VIMO_TRY(encoder.finish());
    VIMO_TRY(meta.maybe_flush());
    VIMO_TRY(posting.maybe_flush());
  }
  for (const RunInput& run : run_inputs)
    if (run.has_term()) return std::unexpected(merge_damage(path, "a run's term was left out"));
  VIMO_TRY(posting.finish());
  VIMO_TRY(meta.finish());
  return finish_segment(fs, path, number);
}

}  // namespace vimo::engine
