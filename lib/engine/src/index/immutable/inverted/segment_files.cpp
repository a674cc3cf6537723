/*
 * Encodes, checks and reads a segment's postings meta, the checkpoint of its entry starts, and the
 * JSON of its statistics and segment list. PostingsMetaReader, PostingsMetaCursor and
 * PostingsMeta::decode pass an entry through check_term_entry before term_postings_at views it,
 * since the view follows the entry's counts without bounds checks. The reader answers a lookup
 * from entries already published, else from a checkpoint's group, else by walking the meta forward
 * under its mutex. Published entries do not move, so they are read without the lock. Writers and
 * readers share one unpadded little-endian layout and must change together.
 */
#include "lib/engine/src/index/immutable/inverted/segment_files.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <mutex>

#include "lib/common/little_endian.h"
#include "lib/common/try.h"
#include "lib/json/binding.h"
#include "lib/transducer/src/bytes.h"

namespace vimo::engine {
namespace {

struct MetaRecord {
  std::vector<std::uint64_t> segments;
};

// Document ids are strings here because JSON object keys are; parse_statistics turns them into
// numbers, and statistics_json_pieces writes the same members without building this record.
struct StatisticsRecord {
  std::uint32_t total_terms_count = 0;
  std::uint32_t total_doc_count = 0;
  std::map<std::string, std::uint32_t> document_length;
};

// The tag parameter lets a call find this overload by argument-dependent lookup, as the namespace
// of MetaRecord is associated with type_identity<MetaRecord>. The record and its function
// therefore have to stay in the same namespace.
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

// Reads sizeof(T) bytes at `at` with no check against the buffer's end; the caller must know they
// are there. Meta fields are packed, so `at` may have any alignment.
template <class T>
T load(const char* at) {
  return get_le<T>(std::span<const char>(at, sizeof(T)));
}

// Smallest records, used to check counts before anything is reserved or walked.
constexpr std::size_t kTermBytes = 4 + 8 + 8;
constexpr std::size_t kSegmentBytes = PostingSegmentEntry::kHeaderBytes;
constexpr std::size_t kBlockBytes = PostingSegmentEntry::kBlockBytes;

// Checks the entry of one term at `start` against every rule of the format. `loaded` holds
// the file's first bytes and `file_size` is the whole file's size (counts are checked
// against it). Returns where the entry ends, or 0 when it runs past `loaded` while the file
// goes on (the caller reads more and asks again).
Result<std::size_t> check_term_entry(std::span<const char> loaded, std::uint64_t file_size,
                                     std::size_t start, std::optional<std::uint32_t> previous_id) {
  // Three outcomes: nothing when the bytes up to `end` are loaded, an error when the whole file is
  // loaded and still too short, and 0 when more can be read. 0 cannot be mistaken for a real end,
  // because an entry takes at least its 20 header bytes.
  const auto runs_past = [&](std::uint64_t end) -> std::optional<Result<std::size_t>> {
    if (end <= loaded.size()) return std::nullopt;
    if (loaded.size() >= file_size) return std::unexpected(codec_error("unexpected end of file"));
    return std::size_t{0};
  };
  const char* bytes = loaded.data();
  std::uint64_t at = start;
  if (auto past = runs_past(at + kTermBytes)) return *past;
  const std::uint32_t term_id = load<std::uint32_t>(bytes + at);
  const std::uint64_t segment_count = load<std::uint64_t>(bytes + at + 12);
  at += kTermBytes;
  // Strict ascent also refuses duplicates. The lookups depend on it: both the binary search and
  // the test of an entry at its own index would otherwise miss terms or find the wrong one.
  if (previous_id && term_id <= *previous_id) {
    return std::unexpected(codec_error("term ids do not ascend"));
  }
  // term_postings_at reads the first segment before it compares any count, so an entry without
  // segments must not get past this point.
  if (segment_count == 0) return std::unexpected(codec_error("a term without postings"));
  // Dividing what is left of the file, instead of multiplying the count, keeps a huge count from
  // overflowing. `at` is at most file_size here, since runs_past found the header loaded, so the
  // subtraction does not wrap.
  if (segment_count > (file_size - at) / kSegmentBytes) {
    return std::unexpected(codec_error("posting segment count exceeds the file"));
  }
  std::uint16_t previous_key = 0;
  for (std::uint64_t s = 0; s < segment_count; ++s) {
    if (auto past = runs_past(at + kSegmentBytes)) return *past;
    const PostingSegmentEntry segment(bytes + at);
    at += kSegmentBytes;
    if (s > 0 && segment.key() <= previous_key) {
      return std::unexpected(codec_error("posting segment keys do not ascend"));
    }
    previous_key = segment.key();
    const std::uint64_t block_count = segment.block_count();
    if (block_count == 0) return std::unexpected(codec_error("a posting segment without blocks"));
    // This bound also makes block_count * kBlockBytes below free of overflow, both in the
    // runs_past call and when `at` moves on.
    if (block_count > (file_size - at) / kBlockBytes) {
      return std::unexpected(codec_error("block count exceeds the file"));
    }
    if (auto past = runs_past(at + block_count * kBlockBytes)) return *past;
    for (std::uint64_t b = 0; b < block_count; ++b) {
      // lower_bound_block searches these keys by halves, and the last key serves as a term's upper
      // document bound, so they have to ascend strictly.
      if (b > 0 && segment.block_key(b) <= segment.block_key(b - 1)) {
        return std::unexpected(codec_error("block keys do not ascend"));
      }
      // Only the order of the two offsets is checked, and an empty range passes. Whether the range
      // lies inside the posting file is left to the block read, as the meta does not know that
      // file's size.
      const BlockRange range = segment.block_range(b);
      if (range.end < range.start) {
        return std::unexpected(codec_error("a block ends before it starts"));
      }
    }
    at += block_count * kBlockBytes;
  }
  return static_cast<std::size_t>(at);
}

// The term count at the start of n.meta, checked against the file's size.
Result<std::uint64_t> meta_term_count(std::span<const char> head, std::uint64_t file_size) {
  if (head.size() < 8 || file_size < 8) {
    return std::unexpected(codec_error("unexpected end of file"));
  }
  const std::uint64_t term_count = get_le<std::uint64_t>(head);
  // A term takes at least 20 bytes, so a 48-byte file can hold at most (48 - 8) / 20 = 2 terms.
  // Callers size arrays by this count, which the check keeps in proportion to the file.
  if (term_count > (file_size - 8) / kTermBytes) {
    return std::unexpected(codec_error("term count exceeds the file"));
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
    // The test comes before next(), so no step is taken past the last segment. It ends the loop
    // only because segment_count is at least 1.
    if (s + 1 == out.segment_count) break;
    segment = segment.next();
  }
  out.last_segment = segment.address();
  return out;
}

}  // namespace

Result<std::size_t> check_postings_meta_entry(std::span<const char> loaded,
                                              std::uint64_t file_size, std::size_t start,
                                              std::optional<std::uint32_t> previous_id) {
  return check_term_entry(loaded, file_size, start, previous_id);
}
// `entry` must have passed check_postings_meta_entry: the view follows its counts without looking
// for the end of the buffer.
TermPostings postings_meta_entry_view(const char* entry) { return term_postings_at(entry); }
std::uint32_t postings_meta_entry_id(const char* entry) { return load<std::uint32_t>(entry); }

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
// The first block at or after `from` whose key is at least `key`, or block_count() when there is
// none. With keys 2, 5, 9 and key 6 from 0: mid 1 holds 5, so low becomes 2; mid 2 holds 9, so
// high becomes 2, and the result is 2.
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
// Valid only when another segment follows in the same term. After the last one the address is the
// next term's entry or the end of the bytes, so callers count segments before they step.
PostingSegmentEntry PostingSegmentEntry::next() const {
  return PostingSegmentEntry(at_ + kHeaderBytes + block_count() * kBlockBytes);
}

// What the copies of a reader share. The walk (read_more, walk_to) and load_group change it under
// `mutex`; lookups that find their entry already published go through the atomics `walked` and
// `groups` alone.
struct PostingsMetaReader::State {
  static constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;

  std::unique_ptr<File> file;  // none for bytes given in memory, and once all are read
  std::uint64_t size = 0;      // of the whole file
  std::uint64_t term_count = 0;

  // Under `mutex`: the bytes read so far, the walk through them and why it stopped.
  std::mutex mutex;
  // Allocated once at the whole file's size and filled from the front, so addresses handed out in
  // earlier views stay good while later chunks arrive.
  std::unique_ptr<char[]> read_bytes;
  std::string given_bytes;
  const char* data = nullptr;
  std::uint64_t loaded = 0;
  std::uint64_t position = 8;  // where the next term's entry starts
  bool dense = true;           // every term walked has its index as its id
  std::optional<Error> failure;
  // Where each walked term's entry starts, with room for every term so that nothing moves:
  // the first `walked` are published, and readers take them (and the bytes they point to)
  // without the mutex.
  std::unique_ptr<std::uint64_t[]> term_starts;
  // Stored with release after the starts below it are written, and loaded with acquire by lookups,
  // so a reader that sees n also sees the first n starts and their bytes.
  std::atomic<std::size_t> walked{0};

  std::uint32_t id_at(std::size_t i) const { return load<std::uint32_t>(data + term_starts[i]); }
  Result<void> read_more();
  Result<void> walk_to(std::uint32_t term_id);

  // Lookups by groups of entries (given their starts): a group's bytes and where each of its
  // entries starts in them, published once checked; the walk takes over for good once one
  // does not check.
  struct Group {
    std::unique_ptr<char[]> bytes;
    std::vector<std::uint32_t> entries;
  };
  std::optional<MetaEntryStarts> starts;
  std::vector<std::unique_ptr<Group>> owned_groups;     // under `mutex`
  std::unique_ptr<std::atomic<const Group*>[]> groups;  // per group, null until read
  std::atomic<bool> groups_failed{false};
  // Under `mutex`: reads and checks group `g`; null when it does not check.
  Result<const Group*> load_group(std::size_t g);
};

Result<const PostingsMetaReader::State::Group*> PostingsMetaReader::State::load_group(
    std::size_t g) {
  // Looks again now that the mutex is held: another thread may have loaded the group between the
  // caller's unlocked look and its taking the lock.
  if (const Group* group = groups[g].load(std::memory_order_acquire)) return group;
  if (!file) {  // the walk read it whole (for entry_starts): lookups take its entries
    groups_failed.store(true, std::memory_order_release);
    return nullptr;
  }
  // The starts have one element more than there are groups, so g + 1 exists for the last group
  // too. With a stride of 32, group 1 holds ids 32 to 63 and spans starts[1] to starts[2].
  const std::uint64_t begin = starts->starts[g];
  const std::uint64_t end = starts->starts[g + 1];
  auto group = std::make_unique<Group>();
  group->bytes = std::make_unique_for_overwrite<char[]>(end - begin);
  // A failed read leaves through here without setting groups_failed, so it is the error of this
  // lookup only and the next one reads the group again. Bytes that are read but do not check
  // switch the groups off for good.
  VIMO_TRY(file->read_exact_at(begin, std::span<char>(group->bytes.get(), end - begin)));
  const std::span<const char> bytes(group->bytes.get(), end - begin);
  const std::uint64_t first = std::uint64_t{g} * starts->stride;
  const std::uint64_t last = std::min<std::uint64_t>(term_count, first + starts->stride);
  std::size_t at = 0;
  for (std::uint64_t id = first; id < last; ++id) {
    // The group's own size stands in for the file size, so an entry that crosses the group's end
    // is an error and not a request for more bytes. The previous id is given as id - 1, although
    // that entry lies in another group when id is the group's first.
    auto entry_end = check_term_entry(
        bytes, bytes.size(), at, id == 0 ? std::nullopt : std::optional(std::uint32_t(id - 1)));
    if (!entry_end || *entry_end == 0 || load<std::uint32_t>(bytes.data() + at) != id) {
      groups_failed.store(true, std::memory_order_release);
      return nullptr;
    }
    group->entries.push_back(static_cast<std::uint32_t>(at));
    at = *entry_end;
  }
  // Bytes left over mean that the next start does not fall on the end of this group's last entry,
  // so the starts do not belong to these bytes.
  if (at != bytes.size()) {
    groups_failed.store(true, std::memory_order_release);
    return nullptr;
  }
  const Group* published = group.get();
  // Growing the vector moves the owning pointers and not the groups, so `published` stays valid.
  // The group is complete before the release store makes it visible to lookups without the lock.
  owned_groups.push_back(std::move(group));
  groups[g].store(published, std::memory_order_release);
  return published;
}

// Adds the next chunk of up to 1 MiB: a file of 2.5 MiB takes three calls. REQUIRES: the mutex
// held and bytes still unread, since the file is closed once the last chunk is in.
Result<void> PostingsMetaReader::State::read_more() {
  const std::uint64_t end = std::min(size, loaded + kChunk);
  VIMO_TRY(file->read_exact_at(loaded, std::span<char>(read_bytes.get() + loaded, end - loaded)));
  loaded = end;
  if (loaded == size) file.reset();
  return {};
}

// Walks on until the term's entry (or, when the ids are not 0..n-1, every entry) is checked.
Result<void> PostingsMetaReader::State::walk_to(std::uint32_t term_id) {
  // A meta found damaged stays damaged, so the first such error is given again to every later
  // walk. Read errors are not kept here, and the next call tries them again.
  if (failure) return std::unexpected(*failure);
  if (!term_starts) {
    if (file) {
      size = VIMO_TRY(file->size());
      read_bytes = std::make_unique_for_overwrite<char[]>(size);
      data = read_bytes.get();
      VIMO_TRY(read_more());
    }
    auto count = meta_term_count(std::span<const char>(data, loaded), size);
    // term_starts gets its length from the count seen at opening, and the loop below is bounded by
    // it, so a file that now gives another count is refused before anything is walked.
    if (count && *count != term_count) {
      count = std::unexpected(codec_error("the term count changed since the segment was opened"));
    }
    if (!count) {
      failure = count.error();
      return std::unexpected(std::move(count).error());
    }
    term_starts = std::make_unique_for_overwrite<std::uint64_t[]>(term_count);
  }
  std::size_t n = walked.load(std::memory_order_relaxed);
  Result<void> outcome;
  // With dense ids the walk stops at the term: a lookup of id 5 leaves six entries walked. Once a
  // gap shows, as in ids 0, 1, 3, an id no longer tells its index, so the walk goes to the end and
  // find() can search every entry.
  while (n < term_count && (n == 0 || !dense || id_at(n - 1) < term_id)) {
    auto end = check_term_entry(std::span<const char>(data, loaded), size, position,
                                n == 0 ? std::nullopt : std::optional(id_at(n - 1)));
    // The entry continues beyond the loaded bytes. `position` has not moved, so after the read the
    // same entry is checked again from its start.
    if (end && *end == 0) {
      if (outcome = read_more(); !outcome) break;
      continue;
    }
    if (!end) {
      failure = end.error();
      outcome = std::unexpected(std::move(end).error());
      break;
    }
    // The start has to be stored before the next line, because id_at(n) reads the id through it.
    term_starts[n] = position;
    dense = dense && id_at(n) == n;
    ++n;
    position = *end;
  }
  // Reached after a failure too: the entries checked before the damage are published and lookups
  // of them keep working.
  walked.store(n, std::memory_order_release);
  return outcome;
}

// Reads only the term count, so opening costs the same for a meta of any size; entries are checked
// when lookups reach them.
Result<PostingsMetaReader> PostingsMetaReader::open(std::unique_ptr<File> file,
                                                    std::optional<MetaEntryStarts> starts) {
  const std::uint64_t size = VIMO_TRY(file->size());
  char head[8] = {};
  // A file shorter than 8 bytes leaves `head` zeroed, and meta_term_count then refuses it by its
  // size.
  if (size >= sizeof head) VIMO_TRY(file->read_exact_at(0, head));
  auto state = std::make_shared<State>();
  state->term_count = VIMO_TRY(meta_term_count(head, size));
  state->size = size;
  state->file = std::move(file);
  // Starts that do not fit this meta are dropped without an error and lookups walk instead. For
  // 100 terms and a stride of 32 there must be (100 + 31) / 32 + 1 = 5 of them: four groups and
  // the end of the last.
  if (starts && starts->meta_size == size && starts->term_count == state->term_count &&
      starts->stride > 0 &&
      starts->starts.size() == (state->term_count + starts->stride - 1) / starts->stride + 1) {
    state->groups = std::make_unique<std::atomic<const State::Group*>[]>(starts->starts.size() - 1);
    state->starts = std::move(starts);
  }
  return PostingsMetaReader(std::move(state));
}

bool PostingsMetaReader::reads_by_starts() const {
  return state_->starts && !state_->groups_failed.load(std::memory_order_acquire);
}

// The start of every stride-th entry and then the end of the last one, as a checkpoint stores
// them. None when the stride is 0 or the ids are not 0 to count - 1. The mutex is held throughout,
// so lookups that need the lock wait for the whole pass.
Result<std::optional<MetaEntryStarts>> PostingsMetaReader::entry_starts(
    std::uint32_t stride) const {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  if (stride > 0 && state.file && state.walked.load(std::memory_order_relaxed) == 0) {
    // Not walked yet: a cursor walks it through its window, so that a segment just written
    // (its checkpoint) is not read into memory whole.
    auto cursor = VIMO_TRY(PostingsMetaCursor::over(*state.file));
    MetaEntryStarts out{stride, state.size, state.term_count, {}};
    for (std::uint64_t id = 0; id < state.term_count; ++id) {
      // The ids are asked for in ascending order, so the cursor passes over the file once. One id
      // missing from 0 to count - 1 means the meta has a gap, and positions could then not be
      // computed from ids.
      if (!VIMO_TRY(cursor.find(static_cast<std::uint32_t>(id)))) return std::nullopt;
      if (id % stride == 0) out.starts.push_back(cursor.last_start());
    }
    out.starts.push_back(cursor.position());
    return out;
  }
  if (state.walked.load(std::memory_order_relaxed) < state.term_count) {
    // The largest id makes the walk run through every remaining entry, after which `dense` speaks
    // for the whole meta and `position` is the end of the last entry.
    VIMO_TRY(state.walk_to(std::numeric_limits<std::uint32_t>::max()));
  }
  if (!state.dense || stride == 0) return std::nullopt;
  MetaEntryStarts out{stride, state.size, state.term_count, {}};
  for (std::uint64_t id = 0; id < state.term_count; id += stride)
    out.starts.push_back(state.term_starts[id]);
  out.starts.push_back(state.term_count == 0 ? 8 : state.position);
  return out;
}

Result<PostingsMetaCursor> PostingsMetaCursor::open(std::unique_ptr<File> file,
                                                    std::uint64_t chunk_bytes) {
  auto cursor = VIMO_TRY(over(*file));
  // over() refers to the File object, which keeps its address when the owning pointer moves into
  // the cursor.
  cursor.owned_ = std::move(file);
  // At least one byte: with a chunk of 0 an empty window would grow by nothing and find() would
  // loop without end.
  cursor.chunk_ = std::max<std::uint64_t>(chunk_bytes, 1);
  return cursor;
}

// The cursor does not own `file` here; the caller must keep it open for as long as the cursor is
// used.
Result<PostingsMetaCursor> PostingsMetaCursor::over(const File& file) {
  const std::uint64_t size = VIMO_TRY(file.size());
  char head[8] = {};
  if (size >= sizeof head) VIMO_TRY(file.read_exact_at(0, head));
  const std::uint64_t term_count = VIMO_TRY(meta_term_count(head, size));
  return PostingsMetaCursor(file, size, term_count);
}

// Cheap for ascending ids, which continue from the last entry. Asking for the last id again, or
// for a lower one, starts over from the first entry. The view returned points into the window, so
// it is good only until the next find().
Result<std::optional<TermPostings>> PostingsMetaCursor::find(std::uint32_t term_id) {
  if (last_id_ && term_id <= *last_id_) {  // behind the walk: from the front again
    window_.clear();
    base_ = position_ = 8;
    walked_ = 0;
    last_id_.reset();
  }
  while (walked_ < term_count_) {
    // The check works in window offsets: the window begins at file offset base_, so the size
    // passed is what the file holds from there on, and the `end` it gives is relative to base_ as
    // well.
    const std::uint64_t end =
        VIMO_TRY(check_term_entry(window_, size_ - base_, position_ - base_, last_id_));
    if (end == 0) {
      // The entry runs past the window: drop what was walked and read on, the window
      // staying a chunk long unless one entry needs more.
      window_.erase(0, position_ - base_);
      base_ = position_;
      const std::size_t had = window_.size();
      // With a chunk of 100, a window left with 30 bytes is filled up by 70; one that already
      // holds 100 bytes of a single entry doubles to 200. The amount is cut at the end of the
      // file.
      const std::uint64_t more =
          std::min<std::uint64_t>(std::max<std::uint64_t>(chunk_, 2 * had) - had, size_ - base_ - had);
      window_.resize(had + more);
      VIMO_TRY(file_->read_exact_at(base_ + had, std::span<char>(window_.data() + had, more)));
      continue;
    }
    const char* entry = window_.data() + (position_ - base_);
    const std::uint32_t id = load<std::uint32_t>(entry);
    // Neither position_ nor last_id_ moves. With ids 0, 1, 5, a find(3) stops in front of 5, and a
    // find(5) after it starts right there.
    if (id > term_id) return std::nullopt;  // not there; the next lookup starts here
    last_id_ = id;
    last_start_ = position_;
    position_ = base_ + end;
    ++walked_;
    if (id == term_id) return term_postings_at(entry);
  }
  return std::nullopt;
}

PostingsMetaReader PostingsMetaReader::from_bytes(std::string bytes) {
  auto state = std::make_shared<State>();
  state->given_bytes = std::move(bytes);
  // Taken after the string has reached its final place: a short string keeps its characters inside
  // the object, so an address taken before the move would be wrong.
  state->data = state->given_bytes.data();
  state->size = state->loaded = state->given_bytes.size();
  // Bytes the segment writer encoded: a bad count (never seen) reads as no terms.
  state->term_count = meta_term_count(state->given_bytes, state->size).value_or(0);
  return PostingsMetaReader(std::move(state));
}

std::uint64_t PostingsMetaReader::size() const { return state_->term_count; }

// Tries the cheapest source first: walked entries and loaded groups need no lock, while reading a
// group or walking on does. The view points into bytes owned by the shared state.
Result<std::optional<TermPostings>> PostingsMetaReader::find(std::uint32_t term_id) const {
  State& state = *state_;
  // An entry checked by the walk that has the id at its index is the term's (ids ascend).
  const auto at_its_index = [&](std::size_t walked) {
    return term_id < walked && state.id_at(term_id) == term_id;
  };
  std::size_t walked = state.walked.load(std::memory_order_acquire);
  if (at_its_index(walked)) return term_postings_at(state.data + state.term_starts[term_id]);
  if (state.starts && !state.groups_failed.load(std::memory_order_acquire)) {
    // The ids are 0..count-1 (the checkpoint was written for such a meta only).
    if (term_id >= state.term_count) return std::nullopt;
    // With a stride of 32, term 70 is in group 2 at index 70 - 64 = 6.
    const std::size_t g = term_id / state.starts->stride;
    const State::Group* group = state.groups[g].load(std::memory_order_acquire);
    if (!group) {
      std::lock_guard lock(state.mutex);
      group = VIMO_TRY(state.load_group(g));
    }
    if (group) {
      const std::size_t index = term_id - g * state.starts->stride;
      return term_postings_at(group->bytes.get() + group->entries[index]);
    }
    // The group did not check: the walk reads the meta from its start.
  }
  // When everything is walked already, the lock is skipped and the search below settles the
  // lookup.
  if (walked < state.term_count) {
    std::lock_guard lock(state.mutex);
    VIMO_TRY(state.walk_to(term_id));
    walked = state.walked.load(std::memory_order_relaxed);
    if (at_its_index(walked)) return term_postings_at(state.data + state.term_starts[term_id]);
  }
  // Otherwise the walk went to the end (the ids have gaps, or the term is beyond them all):
  // search them.
  std::size_t low = 0;
  std::size_t high = walked;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (state.id_at(mid) < term_id) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == walked || state.id_at(low) != term_id) return std::nullopt;
  return term_postings_at(state.data + state.term_starts[low]);
}

// The pointer leads into entries_ and is good only while those stay unchanged; null when the term
// is absent.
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

// Appends one term exactly as encode() lays it out, without the term count that starts the file.
// check_term_entry expects the same order: id at 0, offset at 4, segment count at 12, then the
// segments.
void PostingsMeta::encode_entry(std::string& out, std::uint32_t term_id,
                                const TermPostingsOffset& term) {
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
  // The width written is that of the argument's type, which is why the counts are turned into
  // 64-bit values explicitly.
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
  const std::uint64_t term_count = VIMO_TRY(meta_term_count(bytes, bytes.size()));
  std::vector<Entry> entries;
  // The count was checked against the size of the bytes, so a damaged count cannot ask for a
  // reservation out of proportion to the input.
  entries.reserve(term_count);
  std::size_t start = 8;
  for (std::uint64_t t = 0; t < term_count; ++t) {
    // All the bytes are at hand, so an entry that runs out is an error and the 0 that asks for
    // more does not occur.
    const std::size_t end = VIMO_TRY(
        check_term_entry(bytes, bytes.size(), start,
                         entries.empty() ? std::nullopt : std::optional(entries.back().first)));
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
    start = end;
  }
  return PostingsMeta(std::move(entries));
}

namespace {

constexpr std::uint32_t kCheckpointMagic = 0x504B4353;  // bytes S C K P
constexpr std::uint16_t kCheckpointVersion = 1;
constexpr std::size_t kCheckpointHeadBytes = 4 + 2 + 2 + 8 + 8 + 8;

std::uint32_t checkpoint_crc(std::span<const char> bytes) {
  return transducer::bytes::crc32c(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string encode_segment_checkpoint(const MetaEntryStarts& meta) {
  // A 32-byte head, 8 bytes per start and a 4-byte checksum: five starts make 32 + 40 + 4 = 76
  // bytes.
  std::string out(kCheckpointHeadBytes + meta.starts.size() * 8 + 4, '\0');
  std::size_t at = 0;
  const auto put = [&]<class T>(T value) {
    set_le<T>(out, at, value);
    at += sizeof(T);
  };
  put(kCheckpointMagic);
  put(kCheckpointVersion);
  put(static_cast<std::uint16_t>(meta.stride));
  put(meta.meta_size);
  put(meta.term_count);
  put(std::uint64_t{meta.starts.size()});
  for (const std::uint64_t start : meta.starts) put(start);
  // The checksum covers everything written before it, so it has to be put last; the decoder takes
  // it from the final four bytes.
  put(checkpoint_crc({out.data(), at}));
  return out;
}

// Gives none for anything that does not check, without saying why. The caller must still compare
// the result with the meta itself, as PostingsMetaReader::open does with its size and term count.
std::optional<MetaEntryStarts> decode_segment_checkpoint(std::span<const char> bytes) {
  if (bytes.size() < kCheckpointHeadBytes + 4) return std::nullopt;
  const std::size_t body = bytes.size() - 4;
  if (get_le<std::uint32_t>(bytes, body) != checkpoint_crc(bytes.first(body))) return std::nullopt;
  if (get_le<std::uint32_t>(bytes, 0) != kCheckpointMagic ||
      get_le<std::uint16_t>(bytes, 4) != kCheckpointVersion)
    return std::nullopt;
  MetaEntryStarts meta;
  meta.stride = get_le<std::uint16_t>(bytes, 6);
  meta.meta_size = get_le<std::uint64_t>(bytes, 8);
  meta.term_count = get_le<std::uint64_t>(bytes, 16);
  const std::uint64_t count = get_le<std::uint64_t>(bytes, 24);
  // The number of starts must follow from the term count and also fill the body exactly, so the
  // loop below stays inside the bytes. A meta without terms has one start.
  if (meta.stride == 0 || count != (meta.term_count + meta.stride - 1) / meta.stride + 1 ||
      count != (body - kCheckpointHeadBytes) / 8 || (body - kCheckpointHeadBytes) % 8 != 0)
    return std::nullopt;
  std::uint64_t previous = 8;  // the first entry follows the term count
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t start = get_le<std::uint64_t>(bytes, kCheckpointHeadBytes + i * 8);
    // load_group subtracts neighbouring starts to size its buffer and its read, so they must not
    // descend or pass the end of the meta.
    if ((i == 0 && start != 8) || start < previous || start > meta.meta_size) return std::nullopt;
    meta.starts.push_back(start);
    previous = start;
  }
  return meta;
}

std::string statistics_json(const InvertedIndexStatistics& statistics) {
  return statistics_json(statistics.total_terms_count, statistics.total_doc_count,
                         statistics.document_length);
}

std::string statistics_json(std::uint32_t total_terms_count, std::uint32_t total_doc_count,
                            const std::map<std::uint32_t, std::uint32_t>& document_length) {
  // A map iterates in ascending ids, so this copy takes the merge path of statistics_json_pieces
  // and not its sort.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> lengths(document_length.begin(),
                                                                     document_length.end());
  return statistics_json(total_terms_count, total_doc_count, lengths);
}

std::string statistics_json(std::uint32_t total_terms_count, std::uint32_t total_doc_count,
                            std::span<const std::pair<std::uint32_t, std::uint32_t>> document_length) {
  std::string out;
  out.reserve(64 + document_length.size() * 14);
  (void)statistics_json_pieces(total_terms_count, total_doc_count, document_length,
                               [&](std::string_view piece) -> Result<void> {
                                 // This sink cannot return an error, which is why the call's
                                 // result is dropped.
                                 out.append(piece);
                                 return {};
                               });
  return out;
}

Result<void> statistics_json_pieces(
    std::uint32_t total_terms_count, std::uint32_t total_doc_count,
    std::span<const std::pair<std::uint32_t, std::uint32_t>> document_length,
    const std::function<Result<void>(std::string_view)>& put) {
  // Written directly (no intermediate record): the members in the record's order, the
  // document ids as keys in their text's byte order, as the record writes them.
  // The ids' text order through a number per id: its digits d1..dk as the sum of
  // (di + 1) * 11^(10 - i), so a missing digit sorts before every digit, as in the text.
  const auto text_order = [](std::uint32_t doc) {
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, doc).ptr;
    std::uint64_t key = 0;
    // Id 1 gets 2 * 11^9, id 10 gets 2 * 11^9 + 11^8 and id 2 gets 3 * 11^9, which gives the text
    // order 1, 10, 2. The sums exceed 32 bits, hence the 64-bit key.
    std::uint64_t weight = 25937424601;  // 11^10
    for (const char* at = digits; at != end; ++at) {
      weight /= 11;
      key += static_cast<std::uint64_t>(*at - '0' + 1) * weight;
    }
    return key;
  };
  constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
  std::string out = "{\"total_terms_count\":" + std::to_string(total_terms_count) +
                    ",\"total_doc_count\":" + std::to_string(total_doc_count) +
                    ",\"document_length\":{";
  // An entry is at most 24 bytes (a comma, two quotes, a colon and two numbers of ten digits) and
  // the size is tested after each one, so a piece overshoots by less than the extra 64.
  out.reserve(kPieceBytes + 64);
  bool first = true;
  const auto entry = [&](const std::pair<std::uint32_t, std::uint32_t>& pair) -> Result<void> {
    char number[32];
    char* at = number;
    if (!first) *at++ = ',';
    first = false;
    *at++ = '"';
    at = std::to_chars(at, number + sizeof number, pair.first).ptr;
    *at++ = '"';
    *at++ = ':';
    at = std::to_chars(at, number + sizeof number, pair.second).ptr;
    out.append(number, at);
    if (out.size() < kPieceBytes) return {};
    // The piece is a view of the buffer cleared next, so `put` must use or copy it before
    // returning. An error ends the writing, with the earlier pieces already handed over.
    VIMO_TRY(put(out));
    out.clear();
    return {};
  };
  const auto by_id = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::is_sorted(document_length.begin(), document_length.end(), by_id)) {
    // The ids of each number of digits lie together and ascend in text order too, so the
    // text order is a merge of those (at most ten) ranges.
    struct Range {
      std::size_t at;
      std::size_t end;
      std::uint64_t key;  // text order of the id at `at`
    };
    std::vector<Range> ranges;
    // Cuts the sorted ids into runs of equal digit count. Ids 1, 2, 10, 11, 100 give the runs 1 2,
    // 10 11 and 100, which the merge below writes as 1, 10, 100, 11, 2.
    for (std::size_t i = 0; i < document_length.size();) {
      const auto digits = [](std::uint32_t doc) {
        int count = 1;
        for (; doc >= 10; doc /= 10) ++count;
        return count;
      };
      const int width = digits(document_length[i].first);
      std::size_t j = i + 1;
      while (j < document_length.size() && digits(document_length[j].first) == width) ++j;
      ranges.push_back(Range{i, j, text_order(document_length[i].first)});
      i = j;
    }
    while (!ranges.empty()) {
      // A plain scan for the smallest key is enough with at most ten runs.
      std::size_t lowest = 0;
      for (std::size_t r = 1; r < ranges.size(); ++r)
        if (ranges[r].key < ranges[lowest].key) lowest = r;
      Range& range = ranges[lowest];
      VIMO_TRY(entry(document_length[range.at]));
      // A used-up run is erased, which ends the use of the reference `range`; otherwise only the
      // run that moved needs a new key.
      if (++range.at == range.end) {
        ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(lowest));
      } else {
        range.key = text_order(document_length[range.at].first);
      }
    }
  } else {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> entries;  // (text order, index)
    entries.reserve(document_length.size());
    for (std::size_t i = 0; i < document_length.size(); ++i)
      entries.emplace_back(text_order(document_length[i].first), static_cast<std::uint32_t>(i));
    // Equal ids compare by index next and so keep their input order.
    std::sort(entries.begin(), entries.end());
    for (const auto& [key, index] : entries) VIMO_TRY(entry(document_length[index]));
  }
  out += "}}";
  // The last piece is handed over even when the buffer was just emptied, because it carries the
  // closing braces.
  return put(out);
}

Result<InvertedIndexStatistics> parse_statistics(std::string_view text) {
  auto record = json::from_text<StatisticsRecord>(text);
  if (!record) return std::unexpected(Error::json(record.error().to_string()));
  InvertedIndexStatistics out{record->total_terms_count, record->total_doc_count, {}};
  for (const auto& [key, length] : record->document_length) {
    std::uint32_t doc = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), doc);
    // The whole key must be a number of 32 bits: an empty key, a sign, trailing characters or a
    // value too large is an error, not a skipped entry.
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
  // Appended as text, not with the path's slash operator, which would make the extension a file
  // inside a directory: segment 7 with extension meta becomes 7.meta beside the others.
  std::filesystem::path file = segment_path;
  file += ".";
  file += extension;
  return file;
}

}  // namespace vimo::engine
