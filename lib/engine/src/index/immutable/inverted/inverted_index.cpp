#include "lib/engine/src/index/immutable/inverted/inverted_index.h"

#include <algorithm>
#include <set>
#include <string>

#include "lib/common/try.h"
#include "lib/engine/src/index/immutable/inverted/segment_writer.h"
#include "lib/engine/src/search/iterator/union.h"

namespace vimo::engine {

InvertedIndex::InvertedIndex(FileSystem& fs, std::filesystem::path field_dir)
    : fs_(fs), field_dir_(std::move(field_dir)) {}

Result<std::unique_ptr<InvertedIndex>> InvertedIndex::open(FileSystem& fs,
                                                           const std::filesystem::path& index_dir,
                                                           std::uint16_t field_id) {
  std::unique_ptr<InvertedIndex> index(new InvertedIndex(fs, index_dir / std::to_string(field_id)));
  const std::filesystem::path meta_path = index->field_dir_ / kInvertedMetaFileName;
  std::uint64_t next_number = 0;
  const bool present = VIMO_TRY(fs.exists(meta_path));
  if (present) {
    auto file = VIMO_TRY(fs.open(meta_path));
    const std::uint64_t size = VIMO_TRY(file->size());
    std::string text(size, '\0');
    VIMO_TRY(file->read_exact_at(0, std::span(text.data(), text.size())));
    index->segment_numbers_ = VIMO_TRY(parse_inverted_meta(text));
    std::set<std::uint64_t> seen;
    for (std::uint64_t number : index->segment_numbers_) {
      if (!seen.insert(number).second) {
        return std::unexpected(Error::data_corrupted("meta.json of " + index->field_dir_.string() +
                                                     " lists segment " + std::to_string(number) +
                                                     " twice"));
      }
      index->segments_.push_back(VIMO_TRY(InvertedSegment::open(fs, index->field_dir_, number)));
    }
    // After the largest listed number, so a new segment never overwrites a listed one even
    // if the list is out of order.
    if (!seen.empty()) next_number = *seen.rbegin() + 1;
  } else {
    VIMO_TRY(fs.create_dir_all(index->field_dir_));
    VIMO_TRY(fs.write_file_atomically(meta_path, inverted_meta_json({})));
  }
  index->field_store_ = std::make_unique<FieldStore>(index->field_dir_, next_number);
  index->segment_counter_ = next_number + 1;
  return index;
}

Result<void> InvertedIndex::write(const AnalyzerRegistry& analyzers, std::string_view field,
                                  const Property& property, std::uint32_t doc_id,
                                  const FieldValue& value) {
  return field_store_->write(analyzers, field, property, doc_id, value);
}

Result<DocIdIteratorPtr> InvertedIndex::search(const TextSearchContext& context, const Query& query,
                                               const InvertedIndexSnapshot& snapshot) const {
  std::vector<DocIdIteratorPtr> kept;
  const std::size_t visible =
      static_cast<std::size_t>(std::min<std::uint64_t>(snapshot.visible_segments, segments_.size()));
  if (visible == 0) return make_union(std::move(kept), kDefaultIteratorBatchSize);
  const PreparedTextQuery prepared = VIMO_TRY(prepare_text_query(query));
  for (std::size_t i = 0; i < visible; ++i) {
    auto found = VIMO_TRY(inverted_field_search(segments_[i], context, query, prepared));
    if (found) kept.push_back(std::move(*found));
  }
  return make_union(std::move(kept), kDefaultIteratorBatchSize);
}

Result<void> InvertedIndex::flush() {
  if (field_store_->empty()) {
    write_segment_checkpoints();
    return {};
  }
  auto segment = VIMO_TRY(write_segment(fs_, *field_store_));
  // Publish: the segment files are synced, so listing the segment is the commit point.
  std::vector<std::uint64_t> numbers = segment_numbers_;
  numbers.push_back(field_store_->segment_number());
  VIMO_TRY(
      fs_.write_file_atomically(field_dir_ / kInvertedMetaFileName, inverted_meta_json(numbers)));
  segment_numbers_ = std::move(numbers);
  segments_.push_back(std::move(segment));
  field_store_ = std::make_unique<FieldStore>(field_dir_, segment_counter_);
  ++segment_counter_;
  write_segment_checkpoints();
  return {};
}

void InvertedIndex::write_segment_checkpoints() const {
  // Best effort: a segment without one opens as before.
  for (const auto& segment : segments_)
    if (!segment->checkpoint_good()) (void)segment->write_checkpoint();
}

}  // namespace vimo::engine
