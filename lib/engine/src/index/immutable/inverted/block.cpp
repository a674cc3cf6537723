/*
 * Builds, encodes, decodes and scores posting blocks. On the write side, documents go into
 * parallel vectors reached through a 256-entry slot table, and encoding emits a head followed by
 * one record per document in set order. decode_posting_block() rebuilds that structure from bytes,
 * while BlockReader::open() only validates the head for reading in place. Records carry no offset
 * of their own, so a record belongs to a document purely by its position in the ascending set.
 */
#include "lib/engine/src/index/immutable/inverted/block.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <system_error>

#include "lib/common/panic.h"
#include "lib/common/little_endian.h"

namespace vimo::engine {
namespace {

Error unexpected_end() {
  return IoError::custom("failed to fill whole buffer", std::make_error_code(std::errc::io_error));
}

}  // namespace

Error short_posting_block() { return unexpected_end(); }

// ---- BlockReader ----

Result<BlockReader> BlockReader::open(std::span<const char> bytes) {
  BlockReader reader;
  switch (reader.reset(bytes)) {
    case Opened::kOk:
      return reader;
    case Opened::kShort:
      return std::unexpected(unexpected_end());
    case Opened::kUnknownKind:
      return std::unexpected(Error::InvalidValue{});
    case Opened::kNotAscending:
      return std::unexpected(Error::data_corrupted("posting block offsets do not ascend"));
    case Opened::kEmpty:
      return std::unexpected(Error::data_corrupted("posting block without documents"));
  }
  // Every enumerator returns above, so this line only gives the function a result on all paths.
  return std::unexpected(Error::InvalidValue{});
}

// ---- BlockDocSet ----

bool BlockDocSet::contains(std::uint8_t offset) const {
  if (bitset_) return (words_[offset / 32] >> (offset % 32)) & 1u;
  return std::binary_search(list_.begin(), list_.end(), offset);
}

void BlockDocSet::insert(std::uint8_t offset) {
  if (bitset_) {
    std::uint32_t& word = words_[offset / 32];
    const std::uint32_t bit = 1u << (offset % 32);
    if (!(word & bit)) {
      word |= bit;
      ++count_;
    }
    return;
  }
  auto at = std::lower_bound(list_.begin(), list_.end(), offset);
  if (at != list_.end() && *at == offset) return;
  list_.insert(at, offset);
  ++count_;
  // The 32nd distinct offset moves the whole list into words_, and insert() has no way back to a
  // list. Offset 37, for example, becomes bit 5 of words_[1].
  if (count_ >= kBitsetThreshold) {
    for (std::uint8_t o : list_) words_[o / 32] |= 1u << (o % 32);
    list_.clear();
    list_.shrink_to_fit();
    bitset_ = true;
  }
}

std::vector<std::uint8_t> BlockDocSet::offsets() const {
  std::vector<std::uint8_t> out;
  BlockDocIter it(*this);
  while (auto o = it.next()) out.push_back(*o);
  return out;
}

// Takes the list as it stands: no sorting, no removal of duplicates, and no switch to a bitset at
// 32 entries. contains() does a binary search, so the list must already ascend; the decoder checks
// that before calling.
BlockDocSet BlockDocSet::from_list(std::vector<std::uint8_t> list) {
  BlockDocSet set;
  set.count_ = list.size();
  set.list_ = std::move(list);
  return set;
}

BlockDocSet BlockDocSet::from_words(const std::array<std::uint32_t, 8>& words) {
  BlockDocSet set;
  set.bitset_ = true;
  set.words_ = words;
  for (std::uint32_t w : words) set.count_ += static_cast<std::size_t>(std::popcount(w));
  return set;
}

BlockDocIter::BlockDocIter(const BlockDocSet& set)
    : bitset_(set.is_bitset()), list_(set.list()), words_(set.words()) {}

std::optional<std::uint8_t> BlockDocIter::next() {
  if (!bitset_) {
    if (next_list_ == list_.size()) return std::nullopt;
    return list_[next_list_++];
  }
  // Shifting out the bits already given makes the trailing-zero count the distance to the next
  // one. With offsets 35 and 38 set and next_bit_ at 35, rest is 0b1001 and 35 comes out; from 36,
  // rest is 0b100 and 36 + 2 gives 38. An exhausted word jumps to the start of the next, and 256
  // ends the walk.
  while (next_bit_ < 256) {
    const unsigned word = next_bit_ / 32;
    const std::uint32_t rest = words_[word] >> (next_bit_ % 32);
    if (rest == 0) {
      next_bit_ = (word + 1) * 32;
      continue;
    }
    const unsigned bit = next_bit_ + static_cast<unsigned>(std::countr_zero(rest));
    next_bit_ = bit + 1;
    return static_cast<std::uint8_t>(bit);
  }
  return std::nullopt;
}

// ---- PostingBlock ----

PostingBlock::PostingBlock(std::uint8_t block_key) : block_key_(block_key) { slot_.fill(kNoSlot); }

// The three vectors grow together, so one slot indexes all of them. Slots follow insertion order,
// not offset order: adding 200 and then 7 gives them slots 0 and 1. At most 256 slots exist, so
// none can equal kNoSlot.
std::uint16_t PostingBlock::slot_for(std::uint8_t offset) {
  if (slot_[offset] == kNoSlot) {
    slot_[offset] = static_cast<std::uint16_t>(scores_.size());
    scores_.push_back(0.0f);
    term_freqs_.push_back(0);
    details_.emplace_back();
  }
  return slot_[offset];
}

void PostingBlock::add_document(std::uint8_t offset, TermDetail detail) {
  const std::uint16_t slot = slot_for(offset);
  // The count has to be taken before the move below gives the positions away. Adding an offset
  // again replaces its detail and frequency but keeps the score set earlier.
  term_freqs_[slot] = static_cast<std::uint32_t>(detail.positions.size());
  details_[slot] = std::move(detail);
  doc_set_.insert(offset);
}

void PostingBlock::set_score(std::uint8_t offset, float score) {
  if (slot_[offset] == kNoSlot) vimo::panic("document ID not found");
  scores_[slot_[offset]] = score;
}

std::optional<float> PostingBlock::score(std::uint8_t offset) const {
  if (slot_[offset] == kNoSlot) return std::nullopt;
  return scores_[slot_[offset]];
}

std::optional<std::uint32_t> PostingBlock::term_frequency(std::uint8_t offset) const {
  if (slot_[offset] == kNoSlot) return std::nullopt;
  return term_freqs_[slot_[offset]];
}

const TermDetail* PostingBlock::term_detail(std::uint8_t offset) const {
  if (slot_[offset] == kNoSlot) return nullptr;
  return &details_[slot_[offset]];
}

std::string PostingBlock::encode() const {
  std::string out;
  encode_to(out);
  return out;
}

void PostingBlock::encode_to(std::string& out) const {
  const std::vector<std::uint8_t> offsets = doc_set_.offsets();
  encode_block_head(out, block_key_, max_score_, offsets);
  // Goes through the set's offsets rather than the slots, because storage order may differ from
  // the ascending order in which readers pair records with documents.
  for (std::uint8_t offset : offsets) {
    const std::uint16_t slot = slot_[offset];
    const TermDetail& d = details_[slot];
    encode_block_record(out, scores_[slot], d.positions, d.start_offsets, d.end_offsets);
  }
}

void encode_block_head(std::string& out, std::uint8_t block_key, float max_score,
                       std::span<const std::uint8_t> offsets) {
  const std::size_t n = offsets.size();
  // The count is stored less one so that 256 fits in a byte as 255. Zero has no encoding: n - 1
  // would wrap and also be written as 255.
  if (n == 0) vimo::panic("a block should contain at least 1 document");
  if (n > 256) vimo::panic("256 documents at most");
  put_le<std::uint8_t>(out, block_key);
  put_le<std::uint8_t>(out, static_cast<std::uint8_t>(n - 1));
  put_le<float>(out, max_score);
  // A list costs one byte per document and a bitset a fixed 32 bytes, so the set takes 31 bytes
  // for 31 documents and 32 for any larger block.
  if (n >= BlockDocSet::kBitsetThreshold) {
    std::array<std::uint32_t, 8> words{};
    for (std::uint8_t o : offsets) words[o / 32] |= 1u << (o % 32);
    put_le<std::uint8_t>(out, 1);
    for (std::uint32_t word : words) put_le<std::uint32_t>(out, word);
  } else {
    put_le<std::uint8_t>(out, 0);
    out.append(reinterpret_cast<const char*>(offsets.data()), n);
  }
}

void encode_block_record(std::string& out, float score, std::span<const std::uint32_t> positions,
                         std::span<const std::uint32_t> start_offsets,
                         std::span<const std::uint32_t> end_offsets) {
  const std::size_t tf = positions.size();
  std::size_t at = out.size();
  // Grows the output once for the whole record and then fills it by position: 8 bytes of score and
  // tf plus 12 per occurrence, so a tf of 3 takes 44 bytes.
  out.resize(at + 8 + 12 * tf);
  set_le<float>(out, at, score);
  set_le<std::uint32_t>(out, at + 4, static_cast<std::uint32_t>(tf));
  at += 8;
  for (std::size_t i = 0; i < tf; ++i, at += 12) {
    set_le<std::uint32_t>(out, at, positions[i]);
    set_le<std::uint32_t>(out, at + 4, start_offsets[i]);
    set_le<std::uint32_t>(out, at + 8, end_offsets[i]);
  }
}

std::size_t PostingBlock::memory_size() const {
  // Each vector allocation also carries the allocator's own header.
  constexpr std::size_t kAllocation = 16;
  // sizeof(PostingBlock) already covers the slot table and the bitset words, which live inside the
  // object; only heap storage is added.
  std::size_t bytes = sizeof(PostingBlock) + doc_set_.list().capacity() + 3 * kAllocation +
                      scores_.capacity() * sizeof(float) +
                      term_freqs_.capacity() * sizeof(std::uint32_t) +
                      details_.capacity() * sizeof(TermDetail);
  for (const TermDetail& d : details_) {
    bytes += (d.positions.capacity() + d.start_offsets.capacity() + d.end_offsets.capacity()) *
             sizeof(std::uint32_t);
    if (!d.positions.empty()) bytes += 3 * kAllocation;
  }
  return bytes;
}

Result<PostingBlock> decode_posting_block(std::span<const char> bytes) {
  LeReader in(bytes);
  std::uint8_t key = 0;
  std::uint8_t count_minus_one = 0;
  float max_score = 0.0f;
  std::uint8_t kind = 0;
  if (!in.read(key) || !in.read(count_minus_one) || !in.read(max_score) || !in.read(kind)) {
    return std::unexpected(unexpected_end());
  }
  if (kind > 1) return std::unexpected(Error::InvalidValue{});
  PostingBlock block(key);
  block.max_score_ = max_score;
  if (kind == 0) {
    const std::size_t n = std::size_t{count_minus_one} + 1;
    if (in.remaining() < n) return std::unexpected(unexpected_end());
    std::vector<std::uint8_t> list(n);
    std::memcpy(list.data(), in.here(), n);
    in.skip(n);
    // Strict ascent also rules out duplicates, which would make two records share one slot and
    // leave the set's size above the number of scores.
    for (std::size_t i = 1; i < n; ++i) {
      if (list[i] <= list[i - 1]) {
        return std::unexpected(Error::data_corrupted("posting block offsets do not ascend"));
      }
    }
    block.doc_set_ = BlockDocSet::from_list(std::move(list));
  } else {
    std::array<std::uint32_t, 8> words{};
    for (auto& word : words) {
      if (!in.read(word)) return std::unexpected(unexpected_end());
    }
    block.doc_set_ = BlockDocSet::from_words(words);
    // Only the bitset form can be empty, since a list holds at least one entry by its count byte.
    // The size here comes from the bits set, not from that byte.
    if (block.doc_set_.size() == 0) {
      return std::unexpected(Error::data_corrupted("posting block without documents"));
    }
  }
  BlockDocIter it(block.doc_set_);
  while (auto offset = it.next()) {
    float score = 0.0f;
    std::uint32_t tf = 0;
    if (!in.read(score) || !in.read(tf)) return std::unexpected(unexpected_end());
    // Check the whole record's length before reserving room for it.
    if (in.remaining() / 12 < tf) return std::unexpected(unexpected_end());
    TermDetail d;
    d.positions.resize(tf);
    d.start_offsets.resize(tf);
    d.end_offsets.resize(tf);
    for (std::uint32_t i = 0; i < tf; ++i) {
      // The results of these reads can be ignored because the check above covers all 12 * tf
      // bytes.
      in.read(d.positions[i]);
      in.read(d.start_offsets[i]);
      in.read(d.end_offsets[i]);
    }
    const std::uint16_t slot = block.slot_for(*offset);
    block.scores_[slot] = score;
    block.term_freqs_[slot] = tf;
    block.details_[slot] = std::move(d);
  }
  return block;
}

// ---- BM25 ----

float bm25_weight(std::uint32_t total_doc_count, std::uint32_t doc_freq) {
  const float n = static_cast<float>(total_doc_count);
  const float df = static_cast<float>(doc_freq);
  float a = n - df;
  a = a + 0.5f;
  const float c = df + 0.5f;
  a = a / c;
  a = a + 1.0f;
  float w = std::log(a);
  // The divisor is not exactly 1, so dropping this step could change the bits of stored scores.
  w = w / 0.99999994f;  // ln(e) in single precision
  w = w * 2.2f;         // k1 + 1
  return w;
}

float bm25_average_length(std::uint32_t total_terms_count, std::uint32_t total_doc_count) {
  return static_cast<float>(total_terms_count) / static_cast<float>(total_doc_count);
}

float bm25_score(float weight, std::uint32_t term_freq, std::uint32_t doc_length,
                 float average_doc_length) {
  return bm25_score_from_part(weight, term_freq, bm25_length_part(doc_length, average_doc_length));
}

// A document of average length gets 1.2 and one twice as long (2 * 0.75 + 0.25) * 1.2 = 2.1, which
// lowers its score for the same tf.
float bm25_length_part(std::uint32_t doc_length, float average_doc_length) {
  float x = static_cast<float>(doc_length) / average_doc_length;
  x = x * 0.75f;  // b
  x = x + 0.25f;  // 1 - b
  x = x * 1.2f;   // k1
  return x;
}

// The score rises with tf but levels off towards the weight. With a length part of 1.2, a tf of 1
// yields 1 / 2.2 of the weight and a tf of 3 yields 3 / 4.2.
float bm25_score_from_part(float weight, std::uint32_t term_freq, float length_part) {
  const float tf = static_cast<float>(term_freq);
  const float x = length_part + tf;
  float score = tf / x;
  score = score * weight;
  return score;
}

}  // namespace vimo::engine
