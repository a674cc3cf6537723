#include "lib/engine/src/index/immutable/inverted/segment.h"

#include <algorithm>
#include <string>

#include "lib/common/try.h"
#include "lib/engine/src/search/query/search_budget.h"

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

// Whether `copy`, posting bytes from `base` on, holds block `range`.
bool holds(const std::shared_ptr<const std::string>& copy, std::uint64_t base, BlockRange range) {
  return copy && range.start >= base && range.end >= range.start &&
         range.end - base <= copy->size();
}

// InvertedSegment::read_block from `copy` when it holds the block, else from the posting
// file's `bytes`.
Result<void> read_posting_block(std::span<const char> bytes,
                                const std::shared_ptr<const std::string>& copy, std::uint64_t base,
                                std::uint8_t block_key, BlockRange range, BlockReader& reader) {
  if (holds(copy, base, range)) {
    return InvertedSegment::read_block(*copy, block_key, {range.start - base, range.end - base},
                                       reader);
  }
  return InvertedSegment::read_block(bytes, block_key, range, reader);
}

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
  // The checkpoint only saves work: one that cannot be read counts as none.
  std::optional<MetaEntryStarts> checkpoint;
  if (auto bytes = read_whole_file(fs, segment_file(path, "checkpoint"))) {
    checkpoint = decode_segment_checkpoint(*bytes);
  }
  auto dictionary = VIMO_TRY(TermDictionary::open(fs, segment_file(path, "term_dictionary")));
  // Only the meta's term count is read now; the rest when a query first reaches the segment.
  const std::filesystem::path meta_path = segment_file(path, "meta");
  const bool meta_present = VIMO_TRY(fs.exists(meta_path));
  if (!meta_present) return std::unexpected(Error::io_errno(ENOENT));
  auto meta =
      VIMO_TRY(PostingsMetaReader::open(VIMO_TRY(fs.open(meta_path)), std::move(checkpoint)));
  if (dictionary.size() != meta.size()) {
    return std::unexpected(
        Error::data_corrupted("segment " + path.string() + ": the term dictionary holds " +
                              std::to_string(dictionary.size()) + " terms, the postings meta " +
                              std::to_string(meta.size())));
  }
  return std::make_shared<const InvertedSegment>(fs, path, number, std::move(dictionary),
                                                 std::move(meta), std::nullopt);
}

bool InvertedSegment::checkpoint_good() const {
  if (checkpoint_settled_.load(std::memory_order_acquire)) return true;
  return meta_.reads_by_starts();
}

Result<void> InvertedSegment::write_checkpoint() const {
  auto starts = VIMO_TRY(meta_.entry_starts(kCheckpointStride));
  if (starts) {
    VIMO_TRY(fs_.write_file_atomically(segment_file(path_, "checkpoint"),
                                       encode_segment_checkpoint(*starts)));
  }
  checkpoint_settled_.store(true, std::memory_order_release);
  return {};
}

InvertedSegment::InvertedSegment(FileSystem& fs, std::filesystem::path path, std::uint64_t number,
                                 TermDictionary dictionary, PostingsMetaReader meta,
                                 std::optional<InvertedIndexStatistics> statistics)
    : fs_(fs),
      path_(std::move(path)),
      number_(number),
      dictionary_(std::move(dictionary)),
      meta_(std::move(meta)),
      statistics_(std::move(statistics)) {}

InvertedSegment::~InvertedSegment() {
  warm_up_.reset();  // stops the pass before the mapping goes
}

void InvertedSegment::warm_up() const {
  std::call_once(warm_up_once_, [this] {
    // Planned before the pass starts, so that the searches from now on read what it has
    // not touched yet. A file shorter than that is touched whole.
    posting_warmth_.plan(kWarmUpBytes);
    warm_up_ = std::make_unique<WarmUpPass>([this](const std::atomic<bool>& stopped) {
      const auto bytes = posting_bytes();
      if (bytes) posting_warmth_.touch(*bytes, stopped);
    });
  });
}

std::shared_ptr<const std::string> InvertedSegment::cold_posting_copy(
    std::uint64_t start, std::uint64_t end, std::uint64_t file_size) const {
  end = std::min({end, file_size, start + kMaxCopiedBytes});
  if (start >= end || !posting_warmth_.cold(start, end)) return nullptr;
  const File* file = nullptr;
  {
    std::lock_guard lock(posting_mutex_);  // the file is set once, with the mapping
    file = posting_file_.get();
  }
  if (file == nullptr) return nullptr;
  auto copy = std::make_shared<std::string>();
  bool read = false;
  copy->resize_and_overwrite(end - start, [&](char* bytes, std::size_t size) {
    read = file->read_exact_at(start, std::span(bytes, size)).has_value();
    return size;
  });
  if (!read) return nullptr;
  return copy;
}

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
      auto view = VIMO_TRY(file->view());
      posting_file_ = std::move(file);
      return view;
    }();
    if (!opened) return std::unexpected(block_error(std::move(opened).error()));
    posting_ = std::move(*opened);
  }
  return posting_->bytes();
}

Result<bool> InvertedSegment::ranked_term_ids() const {
  std::lock_guard lock(ranked_mutex_);
  if (!ranked_) {
    ranked_ = VIMO_TRY(dictionary_.values_are_ranks());
  }
  return *ranked_;
}

Result<const InvertedSegment::FlatPostings*> InvertedSegment::flat_postings() const {
  const bool ranked = VIMO_TRY(ranked_term_ids());
  if (!ranked) return nullptr;
  std::lock_guard lock(flat_mutex_);
  if (!flat_built_) {
    // Built once for every later search of the segment, in time bounded by its size.
    const SearchBudgetPause pause;
    const std::span<const char> bytes = VIMO_TRY(posting_bytes());
    auto flat = std::make_unique<FlatPostings>();
    flat->starts.reserve(meta_.size() + 1);
    bool fits = true;
    for (std::uint64_t term_id = 0; term_id < meta_.size(); ++term_id) {
      flat->starts.push_back(static_cast<std::uint32_t>(flat->entries.size()));
      // A meta entry or a block that does not read fails the searches that reach its term,
      // as they read its entry and its blocks.
      const auto postings = meta_.find(static_cast<std::uint32_t>(term_id));
      if (!postings || !*postings) {
        fits = false;
        break;
      }
      const auto read = for_each_posting(bytes, **postings, [&](DocId doc, float score) {
        flat->entries.push_back(ScoredDoc{doc, score});
      });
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

Result<const transducer::FlatFst*> InvertedSegment::flat_dictionary() const {
  std::lock_guard lock(flat_dictionary_mutex_);
  if (!flat_dictionary_built_) {
    // Built once for every later walk of the segment, in time bounded by its size.
    const SearchBudgetPause pause;
    const transducer::FstImage& image = dictionary_.image();
    if (image.size_bytes() <= kMaxFlatDictionary) {
      auto flat = transducer::FlatFst::decode(image);
      if (!flat) return std::unexpected(Error(flat.error()));
      if (*flat) flat_dictionary_ = std::make_unique<const transducer::FlatFst>(std::move(**flat));
    }
    flat_dictionary_built_ = true;
  }
  return flat_dictionary_.get();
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
                                   std::span<const char> bytes, const TermPostings& postings,
                                   BlockReader first, std::shared_ptr<const std::string> copy,
                                   std::uint64_t base)
    : segment_(std::move(segment)),
      bytes_(bytes),
      copy_(std::move(copy)),
      base_(base),
      postings_(postings),
      segment_entry_(postings.first()),
      block_(first) {
  block_base_ = block_base(segment_entry_.key(), segment_entry_.block_key(0));
}

DocId PostingsIterator::last_possible_doc() const {
  const PostingSegmentEntry last = postings_.last();
  return block_base(last.key(), last.block_key(last.block_count() - 1)) | 0xFF;
}

std::size_t PostingsIterator::block_count() const { return postings_.block_count; }

std::uint64_t PostingsIterator::cost() const {
  // A term's blocks lie one after another in the posting file.
  const PostingSegmentEntry last = postings_.last();
  const std::uint64_t start = postings_.first().block_range(0).start;
  const std::uint64_t end = last.block_range(last.block_count() - 1).end;
  return end > start ? end - start : postings_.block_count;
}

Result<void> PostingsIterator::enter_block() {
  const std::uint8_t block_key = segment_entry_.block_key(block_index_);
  const BlockRange range = segment_entry_.block_range(block_index_);
  // The blocks of a large term the warm-up has not reached yet are read a part at a time.
  if (!holds(copy_, base_, range)) {
    const PostingSegmentEntry last = postings_.last();
    if (auto part = segment_->cold_posting_copy(
            range.start, last.block_range(last.block_count() - 1).end, bytes_.size())) {
      copy_ = std::move(part);
      base_ = range.start;
    }
  }
  VIMO_TRY(read_posting_block(bytes_, copy_, base_, block_key, range, block_));
  block_base_ = block_base(segment_entry_.key(), block_key);
  return {};
}

Result<void> PostingsIterator::next_block() {
  if (++block_index_ == segment_entry_.block_count()) {
    block_index_ = 0;
    if (++segment_index_ == postings_.segment_count) {
      exhausted_ = true;
      return {};
    }
    segment_entry_ = segment_entry_.next();
  }
  auto entered = enter_block();
  if (!entered) exhausted_ = true;
  return entered;
}

Result<void> PostingsIterator::seek_forward(DocId target) {
  // Every document of the current block lies below block_base_ + 256: when the target is
  // beyond, jump over whole blocks using the meta alone.
  if (target - block_base_ >= 256) VIMO_TRY(enter_block_of(target));
  while (!exhausted_ && doc_ < target) VIMO_TRY(step());
  return {};
}

Result<void> PostingsIterator::enter_block_of(DocId target) {
  // A term has few posting segments (one per 65536 documents): walk them in order.
  const auto segment_key = static_cast<std::uint16_t>(target >> 16);
  std::size_t s = segment_index_;
  PostingSegmentEntry entry = segment_entry_;
  while (entry.key() < segment_key) {
    if (++s == postings_.segment_count) {
      exhausted_ = true;
      return {};
    }
    entry = entry.next();
  }
  std::size_t b = 0;
  if (entry.key() == segment_key) {
    const std::size_t from = s == segment_index_ ? block_index_ : 0;
    b = entry.lower_bound_block(from, static_cast<std::uint8_t>(target >> 8));
    if (b == entry.block_count()) {
      b = 0;
      if (++s == postings_.segment_count) {
        exhausted_ = true;
        return {};
      }
      entry = entry.next();
    }
  }
  segment_index_ = s;
  segment_entry_ = entry;
  block_index_ = b;
  if (auto entered = enter_block(); !entered) {
    exhausted_ = true;
    return entered;
  }
  return step();
}

Result<ContinuePoint> PostingsIterator::next_batch(DocId low, DocId high,
                                                   std::vector<ScoredDoc>& out) {
  out.clear();
  VIMO_TRY(seek(low));
  const float floor = search_score_floor();
  while (!exhausted_) {
    if (doc_ >= high) return doc_;
    if (block_.max_score() <= floor && high - block_base_ >= 256) {
      // No document of the block can enter the results and all of it lies in the window:
      // its documents come from its document set, each with its best score, and their
      // records are not read.
      const float best = block_.max_score();
      out.push_back(ScoredDoc{doc_, best});
      block_.drain_offsets([&](std::uint8_t offset) {
        out.push_back(ScoredDoc{block_base_ | offset, best});
      });
      VIMO_TRY(step());
      continue;
    }
    out.push_back(ScoredDoc{doc_, record_.score()});
    VIMO_TRY(step());
  }
  return std::nullopt;
}

Result<ContinuePoint> PostingsIterator::filter_batch(std::vector<ScoredDoc>& docs,
                                                     bool take_scores, std::vector<ScoredDoc>&) {
  const DocId end = docs.back().doc_id + 1;
  const float floor = search_score_floor();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < docs.size() && !exhausted_; ++i) {
    const DocId target = docs[i].doc_id;
    // Beyond the current block: the meta finds the block that can hold it.
    if (target - block_base_ >= 256 && doc_ < target) VIMO_TRY(enter_block_of(target));
    if (exhausted_ || doc_ > target) continue;
    if (doc_ < target) {
      if (!block_.contains(static_cast<std::uint8_t>(target))) continue;
      // A block the results cannot take from gives its best score, unread.
      if (take_scores && block_.max_score() <= floor) {
        docs[kept++] = ScoredDoc{target, block_.max_score()};
        continue;
      }
      if (take_scores) VIMO_TRY(seek(target));
    }
    docs[kept++] = ScoredDoc{target, take_scores ? record_.score() : docs[i].score};
  }
  docs.resize(kept);
  if (exhausted_) return std::nullopt;
  // Standing below the end, the next document is somewhere from the end on.
  return std::max(doc_, end);
}

Result<std::optional<PostingsIterator>> segment_postings(
    std::shared_ptr<const InvertedSegment> segment, std::uint32_t term_id) {
  const auto postings = VIMO_TRY(segment->postings_meta().find(term_id));
  if (!postings) return std::nullopt;
  const std::span<const char> bytes = VIMO_TRY(segment->posting_bytes());
  return term_postings(std::move(segment), bytes, *postings);
}

Result<PostingsIterator> term_postings(std::shared_ptr<const InvertedSegment> segment,
                                       std::span<const char> bytes, const TermPostings& postings) {
  // The meta reader guarantees a posting segment and a block for every term.
  const PostingSegmentEntry first_segment = postings.first();
  // Right after an opening, a term's blocks the warm-up has not reached are read into
  // memory by a positioned read (the term's blocks lie one after another), a large term's
  // a part at a time as the iterator reaches them.
  const PostingSegmentEntry last_segment = postings.last();
  const BlockRange range = first_segment.block_range(0);
  const std::uint64_t base = range.start;
  auto copy = segment->cold_posting_copy(
      base, last_segment.block_range(last_segment.block_count() - 1).end, bytes.size());
  // Read in place, as the iterator reads every later block: no error is built on success.
  BlockReader first;
  VIMO_TRY(read_posting_block(bytes, copy, base, first_segment.block_key(0), range, first));
  PostingsIterator iterator(std::move(segment), bytes, postings, first, std::move(copy), base);
  VIMO_TRY(iterator.advance());
  return iterator;
}

}  // namespace vimo::engine
