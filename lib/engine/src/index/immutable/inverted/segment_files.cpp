#include "lib/engine/src/index/immutable/inverted/segment_files.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

#include "lib/common/little_endian.h"
#include "lib/common/try.h"
#include "lib/json/binding.h"

namespace vimo::engine {
namespace {

struct MetaRecord {
  std::vector<std::uint64_t> segments;
};

struct StatisticsRecord {
  std::uint32_t total_terms_count = 0;
  std::uint32_t total_doc_count = 0;
  std::map<std::string, std::uint32_t> document_length;
};

constexpr auto json_record(std::type_identity<MetaRecord>) {
  return json::record<MetaRecord>("struct OnDiskInvertedIndexMeta",
                                  json::field("segments", &MetaRecord::segments));
}

constexpr auto json_record(std::type_identity<StatisticsRecord>) {
  using json::field;
  return json::record<StatisticsRecord>(
      "struct InvertedIndexStatistics",
      field("total_terms_count", &StatisticsRecord::total_terms_count),
      field("total_doc_count", &StatisticsRecord::total_doc_count),
      field("document_length", &StatisticsRecord::document_length));
}

Error codec_error(std::string message) {
  return Error::BinaryCodecError{CodecFailure("postings meta: " + std::move(message))};
}

template <class T>
T load(const char* at) {
  return get_le<T>(std::span<const char>(at, sizeof(T)));
}

// Smallest records, used to check counts before anything is reserved or walked.
constexpr std::size_t kTermBytes = 4 + 8 + 8;
constexpr std::size_t kSegmentBytes = PostingSegmentEntry::kHeaderBytes;
constexpr std::size_t kBlockBytes = PostingSegmentEntry::kBlockBytes;

// Walks the bytes of n.meta making every check of its rules; calls `each(start)` with the
// position of every term's entry, in file order. Returns the term count.
template <class F>
Result<std::uint64_t> walk_postings_meta(std::span<const char> bytes, F each) {
  LeReader in(bytes);
  std::uint64_t term_count = 0;
  if (!in.read(term_count)) return std::unexpected(codec_error("unexpected end of file"));
  if (term_count > in.remaining() / kTermBytes) {
    return std::unexpected(codec_error("term count exceeds the file"));
  }
  std::uint32_t previous_id = 0;
  for (std::uint64_t t = 0; t < term_count; ++t) {
    const std::size_t start = in.position();
    std::uint32_t term_id = 0;
    std::uint64_t term_offset = 0;
    std::uint64_t segment_count = 0;
    if (!in.read(term_id) || !in.read(term_offset) || !in.read(segment_count)) {
      return std::unexpected(codec_error("unexpected end of file"));
    }
    if (t > 0 && term_id <= previous_id) {
      return std::unexpected(codec_error("term ids do not ascend"));
    }
    previous_id = term_id;
    if (segment_count == 0) return std::unexpected(codec_error("a term without postings"));
    if (segment_count > in.remaining() / kSegmentBytes) {
      return std::unexpected(codec_error("posting segment count exceeds the file"));
    }
    std::uint16_t previous_key = 0;
    for (std::uint64_t s = 0; s < segment_count; ++s) {
      std::uint16_t key = 0;
      std::uint64_t segment_offset = 0;
      std::uint64_t block_count = 0;
      if (!in.read(key) || !in.read(segment_offset) || !in.read(block_count)) {
        return std::unexpected(codec_error("unexpected end of file"));
      }
      if (s > 0 && key <= previous_key) {
        return std::unexpected(codec_error("posting segment keys do not ascend"));
      }
      previous_key = key;
      if (block_count == 0) return std::unexpected(codec_error("a posting segment without blocks"));
      if (block_count > in.remaining() / kBlockBytes) {
        return std::unexpected(codec_error("block count exceeds the file"));
      }
      // The count fits the bytes that remain: the blocks are read straight from them.
      const char* block = in.here();
      for (std::uint64_t b = 0; b < block_count; ++b, block += kBlockBytes) {
        if (b > 0 && load<std::uint8_t>(block) <= load<std::uint8_t>(block - kBlockBytes)) {
          return std::unexpected(codec_error("block keys do not ascend"));
        }
        if (load<std::uint64_t>(block + 9) < load<std::uint64_t>(block + 1)) {
          return std::unexpected(codec_error("a block ends before it starts"));
        }
      }
      in.skip(block_count * kBlockBytes);
    }
    each(start);
  }
  return term_count;
}

// A term's entry at `at` (checked by the walk) as its in-place view.
TermPostings term_postings_at(const char* at) {
  TermPostings out;
  out.offset = load<std::uint64_t>(at + 4);
  out.segment_count = static_cast<std::size_t>(load<std::uint64_t>(at + 12));
  PostingSegmentEntry segment(at + kTermBytes);
  out.first_segment = at + kTermBytes;
  for (std::size_t s = 0;; ++s) {
    out.block_count += segment.block_count();
    if (s + 1 == out.segment_count) break;
    segment = segment.next();
  }
  out.last_segment = segment.address();
  return out;
}

}  // namespace

std::uint16_t PostingSegmentEntry::key() const { return load<std::uint16_t>(at_); }
std::uint64_t PostingSegmentEntry::offset() const { return load<std::uint64_t>(at_ + 2); }
std::size_t PostingSegmentEntry::block_count() const {
  return static_cast<std::size_t>(load<std::uint64_t>(at_ + 10));
}
std::uint8_t PostingSegmentEntry::block_key(std::size_t i) const {
  return load<std::uint8_t>(at_ + kHeaderBytes + i * kBlockBytes);
}
BlockRange PostingSegmentEntry::block_range(std::size_t i) const {
  const char* block = at_ + kHeaderBytes + i * kBlockBytes;
  return BlockRange{load<std::uint64_t>(block + 1), load<std::uint64_t>(block + 9)};
}
std::size_t PostingSegmentEntry::lower_bound_block(std::size_t from, std::uint8_t key) const {
  std::size_t low = from;
  std::size_t high = block_count();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (block_key(mid) < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}
PostingSegmentEntry PostingSegmentEntry::next() const {
  return PostingSegmentEntry(at_ + kHeaderBytes + block_count() * kBlockBytes);
}

struct PostingsMetaReader::State {
  std::unique_ptr<File> file;  // until the bytes are read
  std::uint64_t term_count = 0;
  std::mutex mutex;
  std::atomic<bool> indexed{false};
  // Set once `indexed` is: the file's bytes, where each term's entry starts, whether the
  // term ids are exactly 0..n-1 (an entry's index is then its id), or why the file is bad.
  std::unique_ptr<char[]> read_bytes;
  std::string given_bytes;
  std::span<const char> bytes;
  std::vector<std::uint64_t> term_starts;
  bool dense = false;
  std::optional<Error> failure;

  Result<void> index();
};

Result<void> PostingsMetaReader::State::index() {
  if (file) {
    const std::uint64_t size = VIMO_TRY(file->size());
    auto buffer = std::make_unique_for_overwrite<char[]>(size);
    VIMO_TRY(file->read_exact_at(0, std::span<char>(buffer.get(), size)));
    read_bytes = std::move(buffer);
    bytes = std::span<const char>(read_bytes.get(), size);
    file.reset();
  }
  term_starts.reserve(term_count);
  auto walked = walk_postings_meta(bytes, [&](std::size_t start) { term_starts.push_back(start); });
  if (walked && *walked != term_count) {
    walked = std::unexpected(codec_error("term count changed since the segment was opened"));
  }
  if (!walked) {
    failure = std::move(walked).error();
    term_starts = {};
  } else if (!term_starts.empty()) {
    dense = load<std::uint32_t>(bytes.data() + term_starts.front()) == 0 &&
            load<std::uint32_t>(bytes.data() + term_starts.back()) == term_starts.size() - 1;
  }
  indexed.store(true, std::memory_order_release);
  return {};
}

Result<PostingsMetaReader> PostingsMetaReader::open(std::unique_ptr<File> file) {
  const std::uint64_t size = VIMO_TRY(file->size());
  char head[8];
  if (size < sizeof head) return std::unexpected(codec_error("unexpected end of file"));
  VIMO_TRY(file->read_exact_at(0, head));
  auto state = std::make_shared<State>();
  state->term_count = get_le<std::uint64_t>(head);
  if (state->term_count > (size - sizeof head) / kTermBytes) {
    return std::unexpected(codec_error("term count exceeds the file"));
  }
  state->file = std::move(file);
  return PostingsMetaReader(std::move(state));
}

PostingsMetaReader PostingsMetaReader::from_bytes(std::string bytes) {
  auto state = std::make_shared<State>();
  state->given_bytes = std::move(bytes);
  state->bytes = state->given_bytes;
  if (state->bytes.size() >= 8) state->term_count = get_le<std::uint64_t>(state->bytes);
  return PostingsMetaReader(std::move(state));
}

std::uint64_t PostingsMetaReader::size() const { return state_->term_count; }

Result<std::optional<TermPostings>> PostingsMetaReader::find(std::uint32_t term_id) const {
  State& state = *state_;
  if (!state.indexed.load(std::memory_order_acquire)) {
    std::lock_guard lock(state.mutex);
    if (!state.indexed.load(std::memory_order_relaxed)) VIMO_TRY(state.index());
  }
  if (state.failure) return std::unexpected(*state.failure);
  const auto& starts = state.term_starts;
  const char* base = state.bytes.data();
  std::size_t at = 0;
  if (state.dense) {
    if (term_id >= starts.size()) return std::nullopt;
    at = term_id;
  } else {
    const auto it = std::lower_bound(starts.begin(), starts.end(), term_id,
                                     [&](std::uint64_t start, std::uint32_t id) {
                                       return load<std::uint32_t>(base + start) < id;
                                     });
    if (it == starts.end() || load<std::uint32_t>(base + *it) != term_id) return std::nullopt;
    at = static_cast<std::size_t>(it - starts.begin());
  }
  return term_postings_at(base + starts[at]);
}

const TermPostingsOffset* PostingsMeta::find(std::uint32_t term_id) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), term_id,
                             [](const Entry& e, std::uint32_t id) { return e.first < id; });
  if (it == entries_.end() || it->first != term_id) return nullptr;
  return &it->second;
}

std::string PostingsMeta::encode() const {
  std::string out;
  put_le<std::uint64_t>(out, entries_.size());
  for (const auto& [term_id, term] : entries_) {
    put_le<std::uint32_t>(out, term_id);
    put_le<std::uint64_t>(out, term.offset);
    put_le<std::uint64_t>(out, term.segments.size());
    for (const auto& [key, segment] : term.segments) {
      put_le<std::uint16_t>(out, key);
      put_le<std::uint64_t>(out, segment.offset);
      put_le<std::uint64_t>(out, segment.blocks.size());
      for (const auto& [block_key, range] : segment.blocks) {
        put_le<std::uint8_t>(out, block_key);
        put_le<std::uint64_t>(out, range.start);
        put_le<std::uint64_t>(out, range.end);
      }
    }
  }
  return out;
}

Result<PostingsMeta> PostingsMeta::decode(std::span<const char> bytes) {
  std::vector<Entry> entries;
  auto walked = walk_postings_meta(bytes, [&](std::size_t start) {
    const TermPostings term = term_postings_at(bytes.data() + start);
    Entry entry{load<std::uint32_t>(bytes.data() + start), TermPostingsOffset{term.offset, {}}};
    entry.second.segments.reserve(term.segment_count);
    PostingSegmentEntry segment = term.first();
    for (std::size_t s = 0; s < term.segment_count; ++s) {
      if (s > 0) segment = segment.next();
      SegmentOffset offsets{segment.offset(), {}};
      offsets.blocks.reserve(segment.block_count());
      for (std::size_t b = 0; b < segment.block_count(); ++b) {
        offsets.blocks.emplace_back(segment.block_key(b), segment.block_range(b));
      }
      entry.second.segments.emplace_back(segment.key(), std::move(offsets));
    }
    entries.push_back(std::move(entry));
  });
  if (!walked) return std::unexpected(std::move(walked).error());
  return PostingsMeta(std::move(entries));
}

std::string statistics_json(const InvertedIndexStatistics& statistics) {
  StatisticsRecord record{statistics.total_terms_count, statistics.total_doc_count, {}};
  for (const auto& [doc, length] : statistics.document_length) {
    record.document_length.emplace(std::to_string(doc), length);
  }
  return json::to_text(record);
}

Result<InvertedIndexStatistics> parse_statistics(std::string_view text) {
  auto record = json::from_text<StatisticsRecord>(text);
  if (!record) return std::unexpected(Error::json(record.error().to_string()));
  InvertedIndexStatistics out{record->total_terms_count, record->total_doc_count, {}};
  for (const auto& [key, length] : record->document_length) {
    std::uint32_t doc = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), doc);
    if (ec != std::errc() || end != key.data() + key.size() || key.empty()) {
      return std::unexpected(Error::json("invalid document id `" + key + "` in document_length"));
    }
    out.document_length.emplace(doc, length);
  }
  return out;
}

std::string inverted_meta_json(const std::vector<std::uint64_t>& segments) {
  return json::to_text(MetaRecord{segments});
}

Result<std::vector<std::uint64_t>> parse_inverted_meta(std::string_view text) {
  auto record = json::from_text<MetaRecord>(text);
  if (!record) return std::unexpected(Error::json(record.error().to_string()));
  return std::move(record->segments);
}

std::filesystem::path segment_path(const std::filesystem::path& field_dir, std::uint64_t number) {
  return field_dir / std::to_string(number);
}

std::filesystem::path segment_file(const std::filesystem::path& segment_path,
                                   std::string_view extension) {
  std::filesystem::path file = segment_path;
  file += ".";
  file += extension;
  return file;
}

}  // namespace vimo::engine
