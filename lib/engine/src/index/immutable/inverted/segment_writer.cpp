#include "lib/engine/src/index/immutable/inverted/segment_writer.h"

#include <algorithm>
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
  static constexpr std::size_t kFlushBytes = std::size_t{256} << 10;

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
  using Lengths = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // ascending by id

  explicit DocumentLengths(std::span<const std::pair<std::uint32_t, std::uint32_t>> lengths)
      : DocumentLengths(Lengths(lengths.begin(), lengths.end())) {}
  // A table over the ids from the smallest to the largest when they are dense enough (a
  // load's later segments start far from 0), else the sorted list.
  explicit DocumentLengths(Lengths lengths) {
    if (lengths.empty()) return;
    base_ = lengths.front().first;
    const std::uint64_t span = std::uint64_t{lengths.back().first} - base_ + 1;
    if (span < 4 * std::uint64_t{lengths.size()} + 4096) {
      dense_.assign(span, kMissing);
      for (const auto& [doc, length] : lengths) dense_[doc - base_] = length;
    } else {
      sparse_ = std::move(lengths);
    }
  }

  std::optional<std::uint32_t> find(std::uint32_t doc) const {
    if (!dense_.empty()) {
      if (doc >= base_ && doc - base_ < dense_.size() && dense_[doc - base_] != kMissing)
        return static_cast<std::uint32_t>(dense_[doc - base_]);
      return std::nullopt;
    }
    const auto it = std::lower_bound(sparse_.begin(), sparse_.end(), std::pair{doc, std::uint32_t{0}});
    if (it != sparse_.end() && it->first == doc) return it->second;
    return std::nullopt;
  }

  std::uint32_t operator()(std::uint32_t doc) const {
    if (const auto length = find(doc)) return *length;
    vimo::panic("document_id not found");
  }

 private:
  static constexpr std::uint64_t kMissing = ~std::uint64_t{0};
  std::uint32_t base_ = 0;
  std::vector<std::uint64_t> dense_;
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
  std::string text(static_cast<std::size_t>(VIMO_TRY(file->size())), '\0');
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
  // From a stored record: tf × (position, start, end), each list ascending already.
  void fill_stored(const char* occurrences, std::uint32_t term_freq) {
    positions_.resize(term_freq);
    starts_.resize(term_freq);
    ends_.resize(term_freq);
    for (std::uint32_t i = 0; i < term_freq; ++i) {
      const std::span<const char> at(occurrences + 12 * std::size_t{i}, 12);
      positions_[i] = get_le<std::uint32_t>(at.subspan(0, 4));
      starts_[i] = get_le<std::uint32_t>(at.subspan(4, 4));
      ends_[i] = get_le<std::uint32_t>(at.subspan(8, 4));
    }
  }
  void encode(std::string& out, float score) const {
    encode_block_record(out, score, positions_, starts_, ends_);
  }

 private:
  std::vector<std::uint32_t> positions_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> ends_;
};

template <class Document>
float max_score(std::span<const Document> documents) {
  float out = 0.0f;
  for (const Document& d : documents)
    if (d.score > out) out = d.score;
  return out;
}


// Appends one term's postings to the posting file: the term header, then per posting
// segment (documents sharing the upper 16 bits of their ids) its header and its blocks
// (documents sharing the upper 24 bits). `documents` ascend by id and carry their scores;
// `fill(d, lists)` gives a document's occurrences.
template <class Document, class Fill>
TermPostingsOffset encode_term(PostingWriter& posting, std::uint32_t term_id,
                               std::span<const Document> documents, std::vector<std::uint8_t>& offsets,
                               RecordLists& lists, const Fill& fill) {
  TermPostingsOffset term_offsets;
  term_offsets.offset = posting.position();
  put_le<std::uint32_t>(posting.buffer(), term_id);
  put_le<std::uint32_t>(posting.buffer(), static_cast<std::uint32_t>(documents.size()));
  put_le<float>(posting.buffer(), max_score(documents));
  for (std::size_t s = 0; s < documents.size();) {
    const auto segment_key = static_cast<std::uint16_t>(documents[s].doc_id >> 16);
    std::size_t s_end = s + 1;
    while (s_end < documents.size() && (documents[s_end].doc_id >> 16) == segment_key) ++s_end;
    const std::span<const Document> segment(documents.data() + s, s_end - s);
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
      const std::span<const Document> block = segment.subspan(b, b_end - b);
      offsets.clear();
      for (const Document& d : block) offsets.push_back(static_cast<std::uint8_t>(d.doc_id));
      BlockRange range;
      range.start = posting.position();
      encode_block_head(posting.buffer(), block_key, max_score(block), offsets);
      for (const Document& d : block) {
        fill(d, lists);
        lists.encode(posting.buffer(), d.score);
      }
      range.end = posting.position();
      segment_offsets.blocks.emplace_back(block_key, range);
      b = b_end;
    }
    term_offsets.segments.emplace_back(segment_key, std::move(segment_offsets));
    s = s_end;
  }
  return term_offsets;
}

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
  Result<void> add(std::uint32_t term_id, const TermPostingsOffset& term) {
    PostingsMeta::encode_entry(writer_.buffer(), term_id, term);
    return codec(writer_.maybe_flush());
  }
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

Result<void> write_statistics(FileSystem& fs, const std::filesystem::path& path,
                              std::string_view json) {
  if (auto written = write_synced(fs, segment_file(path, "statistics"), json); !written) {
    return std::unexpected(Error::json(written.error().to_string()));
  }
  return {};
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

  // The statistics without a copy of the lengths: the file is written from the store's.
  const auto total_terms_count = static_cast<std::uint32_t>(tokens.size());
  const auto total_doc_count = static_cast<std::uint32_t>(store.document_length().size());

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
  VIMO_TRY(write_statistics(fs, path,
                            statistics_json(total_terms_count, total_doc_count,
                                            store.document_length())));

  auto posting_file = VIMO_TRY(fs.open(segment_file(path, "posting")));
  VIMO_TRY(posting_file->truncate(0));
  PostingWriter posting(std::move(posting_file));
  const float average_length = bm25_average_length(total_terms_count, total_doc_count);
  const DocumentLengths document_length(store.document_length());
  MetaWriter meta = VIMO_TRY(MetaWriter::open(fs, path, sorted_terms.size()));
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
        bm25_weight(total_doc_count, static_cast<std::uint32_t>(documents.size()));
    for (TermDocument& d : documents)
      d.score = bm25_score(weight, d.end - d.begin, document_length(d.doc_id), average_length);

    TermPostingsOffset term_offsets = encode_term(
        posting, term_id, std::span<const TermDocument>(documents), offsets, lists,
        [&](const TermDocument& d, RecordLists& out) {
          out.fill(occurrences.subspan(d.begin, d.end - d.begin));
        });
    VIMO_TRY(meta.add(term_id, term_offsets));
    VIMO_TRY(posting.maybe_flush());
  }
  VIMO_TRY(posting.finish());
  VIMO_TRY(meta.finish());
  return finish_segment(fs, path, store.segment_number());
}

namespace {

// A document of a term in one of the merged segments: its record read in place.
struct MergedDocument {
  std::uint32_t doc_id;
  std::uint32_t term_freq;
  const char* occurrences;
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
  static constexpr std::uint64_t kWindowBytes = std::uint64_t{256} << 10;

  static Result<InputWindow> open(FileSystem& fs, const std::filesystem::path& path) {
    auto file = VIMO_TRY(fs.open(path));
    const std::uint64_t size = VIMO_TRY(file->size());
    return InputWindow(std::move(file), size, path);
  }
  const std::filesystem::path& path() const { return path_; }

  // The bytes [start, end). They stay valid until the next call.
  Result<std::span<const char>> range(std::uint64_t start, std::uint64_t end) {
    if (start > end || end > size_)
      return std::unexpected(merge_damage(path_, "a term's postings lie beyond the file"));
    if (start < first_ || end > first_ + bytes_.size()) {
      const std::uint64_t length = std::min(size_ - start, std::max(end - start, kWindowBytes));
      bytes_.resize(static_cast<std::size_t>(length));
      VIMO_TRY(file_->read_exact_at(start, std::span(bytes_.data(), bytes_.size())));
      first_ = start;
    }
    return std::span<const char>(bytes_).subspan(static_cast<std::size_t>(start - first_),
                                                 static_cast<std::size_t>(end - start));
  }

 private:
  InputWindow(std::unique_ptr<File> file, std::uint64_t size, std::filesystem::path path)
      : file_(std::move(file)), size_(size), path_(std::move(path)) {}

  std::unique_ptr<File> file_;
  std::uint64_t size_;
  std::filesystem::path path_;
  std::string bytes_;
  std::uint64_t first_ = 0;
};

// Appends every document of `postings` (a term of the window's segment) to `out`; the
// documents point into the window.
Result<void> read_term_documents(InputWindow& window, const TermPostings& postings,
                                 std::vector<MergedDocument>& out) {
  // A term's blocks follow its header, posting segment after posting segment.
  const PostingSegmentEntry last = postings.last();
  const std::uint64_t start = postings.offset;
  const std::uint64_t end = last.block_range(last.block_count() - 1).end;
  const std::span<const char> bytes = VIMO_TRY(window.range(start, end));
  BlockReader reader;
  BlockRecord record;
  PostingSegmentEntry entry = postings.first();
  for (std::size_t s = 0; s < postings.segment_count; ++s) {
    if (s > 0) entry = entry.next();
    for (std::size_t b = 0; b < entry.block_count(); ++b) {
      const std::uint8_t block_key = entry.block_key(b);
      const BlockRange range = entry.block_range(b);
      if (range.start < start || range.end > end)
        return std::unexpected(merge_damage(window.path(), "a block lies outside its term"));
      VIMO_TRY(InvertedSegment::read_block(bytes, block_key,
                                           BlockRange{range.start - start, range.end - start},
                                           reader));
      const DocId base = posting_block_base(entry.key(), block_key);
      for (;;) {
        const BlockReader::Step step = reader.next(record);
        if (step == BlockReader::Step::kEnd) break;
        if (step == BlockReader::Step::kShort)
          return std::unexpected(merge_damage(window.path(), "short block"));
        out.push_back(MergedDocument{static_cast<std::uint32_t>(base | record.offset),
                                     record.term_freq, record.occurrences, 0.0f});
      }
    }
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<const InvertedSegment>> merge_segments(
    FileSystem& fs, const std::filesystem::path& path, std::uint64_t number,
    std::span<const std::shared_ptr<const InvertedSegment>> inputs) {
  if (inputs.empty()) vimo::panic("merge_segments needs a segment");
  // The statistics of the union; a document in two segments is damage (each document is
  // written once).
  std::uint64_t total_terms = 0;
  DocumentLengths::Lengths lengths;
  for (const auto& input : inputs) {
    StatisticsParts part = VIMO_TRY(input_statistics(fs, *input));
    total_terms += part.total_terms_count;
    if (lengths.empty()) {
      lengths = std::move(part.lengths);
    } else {
      const std::size_t middle = lengths.size();
      lengths.insert(lengths.end(), part.lengths.begin(), part.lengths.end());
      std::inplace_merge(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(middle),
                         lengths.end());
    }
  }
  for (std::size_t i = 1; i < lengths.size(); ++i)
    if (lengths[i].first == lengths[i - 1].first)
      return std::unexpected(merge_damage(path, "a document is in two segments"));
  if (total_terms > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(Error(WriterError(WriterError::Error{"too many tokens"})));
  const auto total_terms_count = static_cast<std::uint32_t>(total_terms);
  const auto total_doc_count = static_cast<std::uint32_t>(lengths.size());

  // The inputs' dictionaries streamed together through a heap of their heads (equal terms in
  // input order): each distinct term's bytes once, and per term of an input the input and
  // its id there, 8 bytes, flagged where a new distinct term begins. Nothing holds an input's
  // whole term list.
  struct InputTerm {
    std::uint32_t input;  // with kFirst on the first input of a distinct term
    std::uint32_t id;
  };
  constexpr std::uint32_t kFirst = std::uint32_t{1} << 31;
  std::vector<InputTerm> sources;
  std::vector<std::pair<std::string_view, std::uint64_t>> terms;
  std::vector<std::unique_ptr<char[]>> term_bytes;  // chunks that never move
  {
    constexpr std::size_t kChunk = std::size_t{64} << 10;
    char* free_at = nullptr;
    std::size_t free_bytes = 0;
    const auto keep = [&](std::string_view term) {
      if (term.size() > free_bytes) {
        free_bytes = std::max(kChunk, term.size());
        term_bytes.push_back(std::make_unique_for_overwrite<char[]>(free_bytes));
        free_at = term_bytes.back().get();
      }
      if (!term.empty()) std::memcpy(free_at, term.data(), term.size());
      const std::string_view kept(free_at, term.size());
      free_at += term.size();
      free_bytes -= term.size();
      return kept;
    };
    std::vector<transducer::FstStream> streams;
    using Head = std::pair<std::string_view, std::uint32_t>;  // term, input
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    std::vector<std::uint64_t> values(inputs.size());
    const auto advance = [&](std::uint32_t i) -> Result<void> {
      auto item = streams[i].next();
      if (!item) return std::unexpected(Error(item.error()));
      if (!*item) return {};
      if (i >= kFirst || (*item)->value > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(merge_damage(inputs[i]->path(), "term id out of range"));
      values[i] = (*item)->value;
      heads.emplace((*item)->key, i);
      return {};
    };
    for (std::uint32_t i = 0; i < inputs.size(); ++i) {
      auto stream = transducer::FstStream::all(inputs[i]->dictionary().image());
      if (!stream) return std::unexpected(Error(stream.error()));
      streams.push_back(std::move(*stream));
    }
    for (std::uint32_t i = 0; i < inputs.size(); ++i) VIMO_TRY(advance(i));
    while (!heads.empty()) {
      const auto [term, i] = heads.top();
      heads.pop();
      // A dictionary streams its terms in byte order: one that goes back is damage.
      if (!terms.empty() && term < terms.back().first)
        return std::unexpected(merge_damage(inputs[i]->path(), "terms out of order"));
      const bool first = terms.empty() || terms.back().first != term;
      if (first) terms.emplace_back(keep(term), terms.size());
      sources.push_back(InputTerm{i | (first ? kFirst : 0), static_cast<std::uint32_t>(values[i])});
      VIMO_TRY(advance(i));  // `term` is not read after this
    }
  }
  VIMO_TRY(write_term_dictionary(fs, segment_file(path, "term_dictionary"), terms));
  VIMO_TRY(write_statistics(fs, path,
                            statistics_json(total_terms_count, total_doc_count, lengths)));

  std::vector<InputWindow> windows;
  for (const auto& input : inputs)
    windows.push_back(VIMO_TRY(InputWindow::open(fs, segment_file(input->path(), "posting"))));
  // Each input's postings meta is read front to back as its terms come, not into memory whole.
  std::vector<PostingsMetaCursor> metas;
  for (const auto& input : inputs) {
    auto file = VIMO_TRY(fs.open(segment_file(input->path(), "meta")));
    metas.push_back(VIMO_TRY(PostingsMetaCursor::open(std::move(file))));
  }
  auto posting_file = VIMO_TRY(fs.open(segment_file(path, "posting")));
  VIMO_TRY(posting_file->truncate(0));
  PostingWriter posting(std::move(posting_file));
  const float average_length = bm25_average_length(total_terms_count, total_doc_count);
  MetaWriter meta = VIMO_TRY(MetaWriter::open(fs, path, terms.size()));
  const DocumentLengths document_length(std::move(lengths));
  std::vector<MergedDocument> documents;
  std::vector<std::uint8_t> offsets;
  RecordLists lists;
  std::size_t next = 0;
  for (std::uint32_t term_id = 0; term_id < terms.size(); ++term_id) {
    documents.clear();
    bool several = false;
    for (const std::size_t first = next;
         next < sources.size() && (next == first || (sources[next].input & kFirst) == 0); ++next) {
      const std::uint32_t from = sources[next].input & ~kFirst;
      const InvertedSegment& input = *inputs[from];
      const auto postings = VIMO_TRY(metas[from].find(sources[next].id));
      if (!postings) return std::unexpected(merge_damage(input.path(), "term without postings"));
      several = several || next > first;
      VIMO_TRY(read_term_documents(windows[from], *postings, documents));
    }
    const auto by_doc = [](const MergedDocument& a, const MergedDocument& b) {
      return a.doc_id < b.doc_id;
    };
    if (several && !std::is_sorted(documents.begin(), documents.end(), by_doc))
      std::sort(documents.begin(), documents.end(), by_doc);
    const float weight =
        bm25_weight(total_doc_count, static_cast<std::uint32_t>(documents.size()));
    for (std::size_t i = 0; i < documents.size(); ++i) {
      MergedDocument& d = documents[i];
      if (i > 0 && documents[i - 1].doc_id >= d.doc_id)
        return std::unexpected(merge_damage(path, "a document is twice in a term's postings"));
      const auto length = document_length.find(d.doc_id);
      if (!length)
        return std::unexpected(merge_damage(path, "a posting names a document without a length"));
      d.score = bm25_score(weight, d.term_freq, *length, average_length);
    }
    VIMO_TRY(meta.add(term_id, encode_term(posting, term_id,
                                           std::span<const MergedDocument>(documents), offsets,
                                           lists, [](const MergedDocument& d, RecordLists& out) {
                                             out.fill_stored(d.occurrences, d.term_freq);
                                           })));
    VIMO_TRY(posting.maybe_flush());
  }
  VIMO_TRY(posting.finish());
  VIMO_TRY(meta.finish());
  return finish_segment(fs, path, number);
}

}  // namespace vimo::engine
