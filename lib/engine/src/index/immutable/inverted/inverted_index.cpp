#include "lib/engine/src/index/immutable/inverted/inverted_index.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "lib/common/try.h"
#include "lib/engine/src/index/immutable/inverted/segment_writer.h"
#include "lib/engine/src/search/iterator/union.h"

namespace vimo::engine {
namespace {

// The file of an early flush's run `n` in a field directory.
std::filesystem::path run_path(const std::filesystem::path& field_dir, std::size_t n) {
  return field_dir / "runs" / (std::to_string(n) + ".run");
}

}  // namespace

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
  // Runs a crash left (numbered from 0 without a gap) hold nothing published: their
  // documents are indexed again from the document store. Removed, best effort.
  for (std::size_t n = 0;; ++n) {
    auto there = fs.exists(run_path(index->field_dir_, n));
    if (!there || !*there) break;
    (void)fs.remove(run_path(index->field_dir_, n));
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
  if (snapshot.segments.empty()) return make_union(std::move(kept), kDefaultIteratorBatchSize);
  const PreparedTextQuery prepared = VIMO_TRY(prepare_text_query(query));
  for (const auto& segment : snapshot.segments) {
    auto found = VIMO_TRY(inverted_field_search(segment, context, query, prepared));
    if (found) kept.push_back(std::move(*found));
  }
  return make_union(std::move(kept), kDefaultIteratorBatchSize);
}

std::uint64_t InvertedIndex::published_generation() const {
  if (segment_numbers_.empty()) return 0;
  return *std::max_element(segment_numbers_.begin(), segment_numbers_.end()) + 1;
}

Result<void> InvertedIndex::flush(Flush kind) {
  release_retired();
  if (kind == Flush::kEarly) {
    // The buffered documents as a run, merged into a segment at the next explicit flush:
    // an early flush publishes nothing. Should writing fail, they stay buffered.
    if (field_store_->empty()) return {};
    if (runs_.empty()) VIMO_TRY(fs_.create_dir_all(field_dir_ / "runs"));
    std::filesystem::path path = run_path(field_dir_, runs_.size());
    run_bytes_ += VIMO_TRY(write_run(fs_, path, *field_store_));
    runs_.push_back(std::move(path));
    field_store_ = std::make_unique<FieldStore>(field_dir_, field_store_->segment_number());
    return {};
  }
  bool merged_all = false;
  if (!runs_.empty()) {
    // The load's runs and its documents still buffered become one segment, which takes in
    // every segment of the field when the load holds a third of its postings or more, so a
    // bulk load is searched in one segment. Should the merge fail, the runs and the buffer
    // stay for the next flush.
    std::vector<std::size_t> picked;
    if (learn_posting_sizes()) {
      std::uint64_t total = 0;
      for (std::uint64_t size : posting_sizes_) total += size;
      if (3 * run_bytes_ >= total) {
        picked.resize(segments_.size());
        for (std::size_t i = 0; i < picked.size(); ++i) picked[i] = i;
        merged_all = true;
      }
    }
    VIMO_TRY(merge(picked, field_store_->empty() ? nullptr : field_store_.get(), runs_));
    drop_runs();
  } else if (!field_store_->empty()) {
    auto segment = VIMO_TRY(write_segment(fs_, *field_store_));
    // Publish: the segment files are synced, so listing the segment is the commit point.
    std::vector<std::uint64_t> numbers = segment_numbers_;
    numbers.push_back(field_store_->segment_number());
    VIMO_TRY(fs_.write_file_atomically(field_dir_ / kInvertedMetaFileName,
                                       inverted_meta_json(numbers)));
    segment_numbers_ = std::move(numbers);
    segments_.push_back(std::move(segment));
    posting_sizes_.resize(segments_.size(), 0);
    field_store_ = std::make_unique<FieldStore>(field_dir_, segment_counter_);
    ++segment_counter_;
  }
  // Merging is upkeep: the flush has published its documents, and a merge that fails is
  // tried again after the next flush.
  if (!merged_all && learn_posting_sizes()) (void)merge_segments_of_like_size(kMergeFactor);
  write_segment_checkpoints();
  return {};
}

void InvertedIndex::drop_runs() {
  // Merged, so never read again. Best effort: a run left behind is removed at the next open.
  for (const auto& path : runs_) (void)fs_.remove(path);
  runs_.clear();
  run_bytes_ = 0;
}

void InvertedIndex::write_segment_checkpoints() const {
  // Best effort: a segment without one opens as before.
  for (const auto& segment : segments_)
    if (!segment->checkpoint_good()) (void)segment->write_checkpoint();
}

namespace {

// The size class of a segment: posting files within a factor of `factor` share one.
unsigned size_class(std::uint64_t posting_bytes, std::size_t factor) {
  unsigned out = 0;
  for (std::uint64_t size = posting_bytes / 65536; size >= factor; size /= factor) ++out;
  return out;
}

}  // namespace

Result<void> InvertedIndex::learn_posting_sizes() {
  posting_sizes_.resize(segments_.size(), 0);
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (posting_sizes_[i] != 0) continue;
    auto file = VIMO_TRY(fs_.open(segment_file(segments_[i]->path(), "posting")));
    posting_sizes_[i] = std::max<std::uint64_t>(1, VIMO_TRY(file->size()));
  }
  return {};
}

Result<void> InvertedIndex::merge_segments_of_like_size(std::size_t factor) {
  for (;;) {
    // The smallest size class with `factor` segments, and its segments in list order.
    std::map<unsigned, std::vector<std::size_t>> classes;
    for (std::size_t i = 0; i < segments_.size(); ++i)
      classes[size_class(posting_sizes_[i], factor)].push_back(i);
    const std::vector<std::size_t>* chosen = nullptr;
    for (const auto& [size, members] : classes) {
      if (members.size() >= factor) {
        chosen = &members;
        break;
      }
    }
    if (chosen == nullptr) return {};
    VIMO_TRY(merge(std::vector<std::size_t>(chosen->begin(),
                                            chosen->begin() + static_cast<std::ptrdiff_t>(factor))));
  }
}

Result<void> InvertedIndex::merge(const std::vector<std::size_t>& picked,
                                  const FieldStore* buffered,
                                  std::span<const std::filesystem::path> runs) {
  std::vector<std::shared_ptr<const InvertedSegment>> inputs;
  for (std::size_t i : picked) inputs.push_back(segments_[i]);

  // The merged segment takes the number the field store was to use; the store, empty
  // after the flush, takes the next one.
  const std::uint64_t number = field_store_->segment_number();
  auto merged = VIMO_TRY(
      merge_segments(fs_, segment_path(field_dir_, number), number, inputs, buffered, runs));
  auto merged_file = VIMO_TRY(fs_.open(segment_file(merged->path(), "posting")));
  const std::uint64_t merged_size = std::max<std::uint64_t>(1, VIMO_TRY(merged_file->size()));

  std::vector<std::uint64_t> numbers;
  std::vector<std::shared_ptr<const InvertedSegment>> segments;
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (std::find(picked.begin(), picked.end(), i) != picked.end()) continue;
    numbers.push_back(segment_numbers_[i]);
    segments.push_back(segments_[i]);
    sizes.push_back(posting_sizes_[i]);
  }
  numbers.push_back(number);
  segments.push_back(merged);
  sizes.push_back(merged_size);
  VIMO_TRY(fs_.write_file_atomically(field_dir_ / kInvertedMetaFileName,
                                     inverted_meta_json(numbers)));
  segment_numbers_ = std::move(numbers);
  segments_ = std::move(segments);
  posting_sizes_ = std::move(sizes);
  field_store_ = std::make_unique<FieldStore>(field_dir_, segment_counter_);
  ++segment_counter_;
  for (auto& input : inputs) {
    std::filesystem::path path = input->path();
    retired_.emplace_back(std::weak_ptr<const InvertedSegment>(input), std::move(path));
  }
  inputs.clear();
  release_retired();
  return {};
}

void InvertedIndex::release_retired() {
  std::erase_if(retired_, [&](const auto& entry) {
    if (!entry.first.expired()) return false;
    // Unlisted, so never read again: emptied to give the space back. Best effort.
    for (std::string_view kind : {"term_dictionary", "statistics", "posting", "meta", "checkpoint"}) {
      const std::filesystem::path path = segment_file(entry.second, kind);
      auto there = fs_.exists(path);
      if (!there || !*there) continue;  // opening would create it
      if (auto file = fs_.open(path)) (void)(*file)->truncate(0);
    }
    return true;
  });
}

}  // namespace vimo::engine
