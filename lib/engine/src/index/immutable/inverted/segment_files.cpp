#include "lib/engine/src/index/immutable/inverted/segment_files.h"

#include <algorithm>
#include <charconv>

#include "lib/common/little_endian.h"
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

}  // namespace

const TermPostingsOffset* PostingsMeta::find(std::uint32_t term_id) const {
  // The segment writer numbers the terms 0, 1, 2, ...: entry i is then term i.
  if (term_id < entries_.size() && entries_[term_id].first == term_id) {
    return &entries_[term_id].second;
  }
  auto it = std::lower_bound(entries_.begin(), entries_.end(), term_id,
                             [](const Entry& e, std::uint32_t id) { return e.first < id; });
  if (it == entries_.end() || it->first != term_id) return nullptr;
  return &it->second;
}

std::string PostingsMeta::encode() const {
  // Sized first and written in place: the meta of a large segment runs to megabytes.
  std::size_t size = 8;
  for (const auto& [term_id, term] : entries_) {
    size += 4 + 8 + 8;
    for (const auto& [key, segment] : term.segments)
      size += 2 + 8 + 8 + segment.blocks.size() * (1 + 8 + 8);
  }
  std::string out(size, '\0');
  std::size_t at = 0;
  const auto put = [&]<class T>(T value) {
    set_le<T>(out, at, value);
    at += sizeof(T);
  };
  put(std::uint64_t{entries_.size()});
  for (const auto& [term_id, term] : entries_) {
    put(term_id);
    put(term.offset);
    put(std::uint64_t{term.segments.size()});
    for (const auto& [key, segment] : term.segments) {
      put(key);
      put(segment.offset);
      put(std::uint64_t{segment.blocks.size()});
      for (const auto& [block_key, range] : segment.blocks) {
        put(block_key);
        put(range.start);
        put(range.end);
      }
    }
  }
  return out;
}

Result<PostingsMeta> PostingsMeta::decode(std::span<const char> bytes) {
  // Smallest records, used to check counts before anything is reserved.
  constexpr std::size_t kTermBytes = 4 + 8 + 8;
  constexpr std::size_t kSegmentBytes = 2 + 8 + 8;
  constexpr std::size_t kBlockBytes = 1 + 8 + 8;
  LeReader in(bytes);
  std::uint64_t term_count = 0;
  if (!in.read(term_count)) return std::unexpected(codec_error("unexpected end of file"));
  if (term_count > in.remaining() / kTermBytes) {
    return std::unexpected(codec_error("term count exceeds the file"));
  }
  std::vector<Entry> entries;
  entries.reserve(term_count);
  for (std::uint64_t t = 0; t < term_count; ++t) {
    Entry entry;
    std::uint64_t segment_count = 0;
    if (!in.read(entry.first) || !in.read(entry.second.offset) || !in.read(segment_count)) {
      return std::unexpected(codec_error("unexpected end of file"));
    }
    if (!entries.empty() && entry.first <= entries.back().first) {
      return std::unexpected(codec_error("term ids do not ascend"));
    }
    if (segment_count == 0) return std::unexpected(codec_error("a term without postings"));
    if (segment_count > in.remaining() / kSegmentBytes) {
      return std::unexpected(codec_error("posting segment count exceeds the file"));
    }
    entry.second.segments.reserve(segment_count);
    for (std::uint64_t s = 0; s < segment_count; ++s) {
      std::pair<std::uint16_t, SegmentOffset> segment;
      std::uint64_t block_count = 0;
      if (!in.read(segment.first) || !in.read(segment.second.offset) || !in.read(block_count)) {
        return std::unexpected(codec_error("unexpected end of file"));
      }
      const auto& segments = entry.second.segments;
      if (!segments.empty() && segment.first <= segments.back().first) {
        return std::unexpected(codec_error("posting segment keys do not ascend"));
      }
      if (block_count == 0) return std::unexpected(codec_error("a posting segment without blocks"));
      if (block_count > in.remaining() / kBlockBytes) {
        return std::unexpected(codec_error("block count exceeds the file"));
      }
      segment.second.blocks.reserve(block_count);
      for (std::uint64_t b = 0; b < block_count; ++b) {
        std::pair<std::uint8_t, BlockRange> block;
        if (!in.read(block.first) || !in.read(block.second.start) || !in.read(block.second.end)) {
          return std::unexpected(codec_error("unexpected end of file"));
        }
        const auto& blocks = segment.second.blocks;
        if (!blocks.empty() && block.first <= blocks.back().first) {
          return std::unexpected(codec_error("block keys do not ascend"));
        }
        if (block.second.end < block.second.start) {
          return std::unexpected(codec_error("a block ends before it starts"));
        }
        segment.second.blocks.push_back(block);
      }
      entry.second.segments.push_back(std::move(segment));
    }
    entries.push_back(std::move(entry));
  }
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
