// Posting blocks: one term's documents whose ids share everything but their lowest eight
// bits, with each document's BM25 score, term frequency and occurrences; their byte
// encoding; and the BM25 computation, done once when a segment is written.
//
// Block encoding (little-endian): u8 block key, u8 document count - 1, f32 maximum score,
// u8 set kind (0 list, 1 bitset), then the offsets (n bytes, ascending) or a 32-byte bitset
// (offset 8k + j in bit j of byte k), then per document in ascending offset order: f32
// score, u32 tf, and tf × (u32 position, u32 start offset, u32 end offset). Blocks carry no
// length and no checksum; their byte ranges come from the segment's meta file.
//
// A document set is a list while the block has fewer than 32 documents and a bitset from
// 32 on. Decoding checks every length against the bytes it has, and refuses a list that is
// not strictly ascending or a set without documents, so a decoded block always iterates its
// documents in ascending order and has a score for each.
//
// Blocks are plain values; a decoded block is shared read-only between readers (threads).
//
// Searches do not decode blocks: BlockReader reads one in place from the posting file's
// bytes, document by document, and gives each document's score and term frequency with a
// pointer to its occurrences, which only phrase queries read. Nothing is allocated.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/common/little_endian.h"
#include "lib/engine/src/error/error.h"

namespace vimo::engine {

// The occurrences of a term in one document, each list ascending.
struct TermDetail {
  std::vector<std::uint32_t> positions;
  std::vector<std::uint32_t> start_offsets;
  std::vector<std::uint32_t> end_offsets;

  friend bool operator==(const TermDetail&, const TermDetail&) = default;
};

// The offsets (low eight bits of the doc ids) of a block's documents.
class BlockDocSet {
 public:
  static constexpr std::size_t kBitsetThreshold = 32;

  bool is_bitset() const { return bitset_; }
  bool contains(std::uint8_t offset) const;
  std::size_t size() const { return count_; }
  // Adds an offset (no change when present); turns into a bitset at 32 documents.
  void insert(std::uint8_t offset);
  // Every offset in iteration order: a list as stored, a bitset from 0 upwards.
  std::vector<std::uint8_t> offsets() const;

  const std::vector<std::uint8_t>& list() const { return list_; }
  const std::array<std::uint32_t, 8>& words() const { return words_; }

  static BlockDocSet from_list(std::vector<std::uint8_t> list);
  static BlockDocSet from_words(const std::array<std::uint32_t, 8>& words);

 private:
  bool bitset_ = false;
  std::vector<std::uint8_t> list_;
  std::array<std::uint32_t, 8> words_{};
  std::size_t count_ = 0;
};

// block_doc_iter: walks a copy of a document set.
class BlockDocIter {
 public:
  explicit BlockDocIter(const BlockDocSet& set);
  std::optional<std::uint8_t> next();

 private:
  bool bitset_;
  std::vector<std::uint8_t> list_;
  std::array<std::uint32_t, 8> words_;
  std::size_t next_list_ = 0;
  unsigned next_bit_ = 0;
};

class PostingBlock {
 public:
  explicit PostingBlock(std::uint8_t block_key = 0);

  std::uint8_t block_key() const { return block_key_; }
  const BlockDocSet& doc_set() const { return doc_set_; }
  std::size_t doc_count() const { return doc_set_.size(); }
  float max_score() const { return max_score_; }

  // Writer side: records `detail` for `offset` (replacing an earlier one), its term
  // frequency (the number of positions), and adds the offset to the set.
  void add_document(std::uint8_t offset, TermDetail detail);
  // REQUIRES: `offset` is in the set.
  void set_score(std::uint8_t offset, float score);
  void set_max_score(float score) { max_score_ = score; }

  std::optional<float> score(std::uint8_t offset) const;
  std::optional<std::uint32_t> term_frequency(std::uint8_t offset) const;
  const TermDetail* term_detail(std::uint8_t offset) const;
  // Roughly the bytes the decoded block holds (what a cache charges for it).
  std::size_t memory_size() const;

  // The encoded bytes. REQUIRES: 1 to 256 documents, every one scored (stops otherwise).
  std::string encode() const;
  void encode_to(std::string& out) const;

 private:
  friend Result<PostingBlock> decode_posting_block(std::span<const char> bytes);
  static constexpr std::uint16_t kNoSlot = 0xFFFF;
  std::uint16_t slot_for(std::uint8_t offset);

  std::uint8_t block_key_;
  BlockDocSet doc_set_;
  float max_score_ = 0.0f;
  std::array<std::uint16_t, 256> slot_;  // offset -> index into the vectors below
  std::vector<float> scores_;
  std::vector<std::uint32_t> term_freqs_;
  std::vector<TermDetail> details_;
};

using SharedBlock = std::shared_ptr<const PostingBlock>;

// Writing a block piece by piece, without building a PostingBlock (the segment writer;
// PostingBlock::encode_to writes through them too): first the head, then one record per
// document in the same ascending order.
// The head: key, count - 1, maximum score and the document set of `offsets` (ascending, 1
// to 256 of them), a list below BlockDocSet::kBitsetThreshold documents, else a bitset.
void encode_block_head(std::string& out, std::uint8_t block_key, float max_score,
                       std::span<const std::uint8_t> offsets);
// A document's record: score, tf (the number of positions) and the occurrences.
// REQUIRES: the three lists are equally long.
void encode_block_record(std::string& out, float score, std::span<const std::uint32_t> positions,
                         std::span<const std::uint32_t> start_offsets,
                         std::span<const std::uint32_t> end_offsets);

// decode_posting_block: IOError "failed to fill whole buffer" for any short part,
// InvalidValue for an unknown set kind, DataCorrupted for a list that does not ascend or a
// set without documents. Bytes after the last document are ignored.
Result<PostingBlock> decode_posting_block(std::span<const char> bytes);

// One document of a block as BlockReader finds it.
struct BlockRecord {
  std::uint8_t offset = 0;
  std::uint32_t term_freq = 0;
  const char* occurrences = nullptr;  // term_freq × (position, start, end), u32 each

  // The stored score (read only when asked for: seeking passes over most records).
  float score() const { return get_le<float>(std::span<const char>(occurrences - 8, 4)); }

  // The i-th occurrence's position. REQUIRES: i < term_freq.
  std::uint32_t position(std::uint32_t i) const {
    return get_le<std::uint32_t>(std::span<const char>(occurrences + 12 * std::size_t{i}, 4));
  }
};

// Reads an encoded block in place. open() checks the header and the document set as
// decode_posting_block does (same errors); next() then walks the documents in ascending
// offset order, checking each record against the bytes left. The bytes must outlive it.
class BlockReader {
 public:
  enum class Step { kRecord, kEnd, kShort };
  enum class Opened { kOk, kShort, kUnknownKind, kNotAscending, kEmpty };

  static Result<BlockReader> open(std::span<const char> bytes);

  // A reader without documents, until reset.
  BlockReader() = default;
  // What open() does, in place and without building an error: kOk, or the failure whose
  // error open() returns (the reader is then unspecified).
  Opened reset(std::span<const char> bytes) {
    const char* at = bytes.data();
    end_ = at + bytes.size();
    if (bytes.size() < 7) return Opened::kShort;
    block_key_ = static_cast<std::uint8_t>(at[0]);
    const std::size_t count = std::size_t{static_cast<std::uint8_t>(at[1])} + 1;
    max_score_ = get_le<float>(bytes.subspan(2, 4));
    const auto kind = static_cast<std::uint8_t>(at[6]);
    at += 7;
    if (kind == 0) {
      if (static_cast<std::size_t>(end_ - at) < count) return Opened::kShort;
      const auto* list = reinterpret_cast<const std::uint8_t*>(at);
      for (std::size_t i = 1; i < count; ++i) {
        if (list[i] <= list[i - 1]) return Opened::kNotAscending;
      }
      list_ = at;
      count_ = count;
      next_ = 0;
      at_ = at + count;
      return Opened::kOk;
    }
    if (kind != 1) return Opened::kUnknownKind;
    if (end_ - at < 32) return Opened::kShort;
    std::uint32_t any = 0;
    for (unsigned i = 0; i < 8; ++i) {
      words_[i] = get_le<std::uint32_t>(std::span<const char>(at + 4 * i, 4));
      any |= words_[i];
    }
    if (any == 0) return Opened::kEmpty;
    list_ = nullptr;
    word_ = 0;
    bits_ = words_[0];
    at_ = at + 32;
    return Opened::kOk;
  }

  std::uint8_t block_key() const { return block_key_; }
  float max_score() const { return max_score_; }
  // Whether the block holds the document at `offset`, from its document set alone.
  bool contains(std::uint8_t offset) const {
    if (list_ == nullptr) return (words_[offset >> 5] >> (offset & 31)) & 1u;
    const auto* list = reinterpret_cast<const std::uint8_t*>(list_);
    for (std::size_t i = 0; i < count_ && list[i] <= offset; ++i) {
      if (list[i] == offset) return true;
    }
    return false;
  }

  // Calls f(offset) for every document next() has not given yet, in its order, without
  // reading their records; next() then gives kEnd.
  template <class F>
  void drain_offsets(F&& f) {
    if (list_ != nullptr) {
      while (next_ < count_) f(static_cast<std::uint8_t>(list_[next_++]));
      return;
    }
    while (word_ < 8) {
      while (bits_ != 0) {
        f(static_cast<std::uint8_t>(word_ * 32 + static_cast<unsigned>(std::countr_zero(bits_))));
        bits_ &= bits_ - 1;
      }
      if (++word_ < 8) bits_ = words_[word_];
    }
  }

  Step next(BlockRecord& out) {
    int offset = -1;
    if (list_ != nullptr) {
      if (next_ < count_) offset = static_cast<std::uint8_t>(list_[next_++]);
    } else {
      while (word_ < 8) {
        if (bits_ != 0) {
          offset = static_cast<int>(word_ * 32) + std::countr_zero(bits_);
          bits_ &= bits_ - 1;
          break;
        }
        if (++word_ < 8) bits_ = words_[word_];
      }
    }
    if (offset < 0) return Step::kEnd;
    if (end_ - at_ < 8) return Step::kShort;
    out.offset = static_cast<std::uint8_t>(offset);
    out.term_freq = get_le<std::uint32_t>(std::span<const char>(at_ + 4, 4));
    at_ += 8;
    if (12 * std::size_t{out.term_freq} > static_cast<std::size_t>(end_ - at_)) return Step::kShort;
    out.occurrences = at_;
    at_ += 12 * std::size_t{out.term_freq};
    return Step::kRecord;
  }

 private:
  std::uint8_t block_key_ = 0;
  float max_score_ = 0.0f;
  const char* list_ = nullptr;  // the list form's offsets; null for a bitset
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::array<std::uint32_t, 8> words_{};
  unsigned word_ = 0;
  std::uint32_t bits_ = 0;
  const char* at_ = nullptr;  // the next record
  const char* end_ = nullptr;
};

// The error of a record that runs past its block's bytes.
Error short_posting_block();

// BM25 (k1 = 1.2, b = 0.75) in single precision, step by step in a fixed order so that the
// stored scores are the same bits on every build (the build disables FP contraction).
// The term's weight from N (documents of the segment) and df.
float bm25_weight(std::uint32_t total_doc_count, std::uint32_t doc_freq);
// A document's score from the weight, tf, its length and the average length T / N.
float bm25_score(float weight, std::uint32_t term_freq, std::uint32_t doc_length,
                 float average_doc_length);
float bm25_average_length(std::uint32_t total_terms_count, std::uint32_t total_doc_count);
// bm25_score in two steps, the same bits: a document's part from its length (once per
// document), then a score from the part for each of its terms.
float bm25_length_part(std::uint32_t doc_length, float average_doc_length);
float bm25_score_from_part(float weight, std::uint32_t term_freq, float length_part);

}  // namespace vimo::engine
