// FieldStore: what a text field has buffered since its last flush: the analysed tokens of
// every written value and each document's length in tokens, plus the number and path of
// the segment the next flush will write.
//
// A write analyses a value and appends its tokens, each naming its term by an id of the
// store's term table (a term's bytes are kept once however often it occurs); nothing
// touches the disk. A document may
// be written several times before a flush (the document writer hands the elements of an
// array value over one by one): its length is then the sum of the values' token counts, and
// each later value continues the positions after the previous one's last position plus a
// gap of kValuePositionGap (so a phrase never runs across two values) and its offsets after
// the previous value's text, so a document's positions and offsets keep increasing.
//
// The store is owned by its InvertedIndex and used under the index owner's exclusion.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/engine/src/analysis/analyzer.h"
#include "lib/engine/src/document/field_value.h"
#include "lib/engine/src/document/property.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/kvstore/zeroed_pages.h"

namespace vimo::engine {

// The positions left free between two values of one document.
inline constexpr std::uint32_t kValuePositionGap = 100;

// One buffered occurrence: the document, the term (an id of the store's term table) and
// where the token stands.
struct BufferedToken {
  std::uint32_t doc_id = 0;
  std::uint32_t term = 0;
  std::uint32_t start_offset = 0;
  std::uint32_t end_offset = 0;
  std::uint32_t position = 0;

  friend bool operator==(const BufferedToken&, const BufferedToken&) = default;
};

// The distinct terms of the buffered tokens, each kept once: an id (in order of first
// appearance) stands for the term's bytes.
class TermTable {
 public:
  // The id of `term`, added when new.
  std::uint32_t intern(std::string_view term) { return intern(term, hash(term)); }
  // The same, with `term_hash` = hash(term) computed beforehand.
  std::uint32_t intern(std::string_view term, std::uint32_t term_hash);
  static std::uint32_t hash(std::string_view term);
  // Asks the processor for the slot where a term of hash `term_hash` is looked up first:
  // a bulk load's table is far larger than the caches, and a value's tokens are many.
  void prefetch(std::uint32_t term_hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[term_hash & (slots_.size() - 1)]);
  }
  std::size_t size() const { return starts_.size(); }
  // The memory the table holds.
  std::size_t memory_bytes() const {
    return bytes_.capacity() + starts_.capacity() * sizeof(std::size_t) +
           slots_.capacity() * sizeof(Slot);
  }
  std::string_view term(std::uint32_t id) const {
    const std::size_t start = starts_[id];
    const std::size_t end = id + 1 < starts_.size() ? starts_[id + 1] : bytes_.size();
    return std::string_view(bytes_).substr(start, end - start);
  }

 private:
  void grow();

  // The table's large parts grow in pages of their own (PageAllocator): each outgrown one
  // goes back to the system rather than staying free in the heap.
  PagedString bytes_;                // every term's bytes, one after the other
  PagedVector<std::size_t> starts_;  // by id: where its bytes start
  // Open addressing, linear probing: per slot the id + 1 (0: free) and the term's hash.
  struct Slot {
    std::uint32_t id_plus_one = 0;
    std::uint32_t hash = 0;
  };
  PagedVector<Slot> slots_;
};

class FieldStore {
 public:
  // field_store_new: an empty store for segment `number` of the field directory.
  FieldStore(const std::filesystem::path& field_dir, std::uint64_t number);

  // text_field_write's work: analyses `value` (its display text unless it is Text) with the
  // property's analyzer ("standard" when it names none) and buffers the tokens.
  // UnknownAnalyzer (naming `field` and the analyzer) or StoreError "too many tokens" leave
  // the store unchanged.
  Result<void> write(const AnalyzerRegistry& analyzers, std::string_view field,
                     const Property& property, std::uint32_t doc_id, const FieldValue& value);

  // Drops the tokens and length of `doc_id`, as if it had never been written (its terms may
  // stay in the table, with no token).
  void discard(std::uint32_t doc_id);

  bool empty() const { return document_length_.empty(); }
  // Roughly the memory the buffered documents take: the tokens, the term table and the
  // per-document lengths and continuations.
  std::size_t memory_bytes() const {
    return tokens_.size() * sizeof(BufferedToken) + terms_.memory_bytes() +
           document_length_.capacity() * sizeof(DocumentLength) +
           continuations_.capacity() * sizeof(Continuation);
  }
  // The tokens in writing order. A deque: growing never moves what is buffered (millions of
  // tokens in a bulk load).
  const std::deque<BufferedToken>& tokens() const { return tokens_; }
  const TermTable& terms() const { return terms_; }
  // (doc id, its length in tokens), ascending by id, each document once.
  using DocumentLength = std::pair<std::uint32_t, std::uint32_t>;
  std::span<const DocumentLength> document_length() const { return document_length_; }
  std::uint64_t segment_number() const { return number_; }
  const std::filesystem::path& segment_path() const { return segment_path_; }

 private:
  // Where a document's next value continues.
  struct Continuation {
    std::uint64_t next_position = 0;
    std::uint64_t next_offset = 0;
  };

  std::filesystem::path segment_path_;
  std::uint64_t number_;
  std::deque<BufferedToken> tokens_;
  TermTable terms_;
  // Flat, ascending by doc id (documents mostly arrive in id order, so a write appends), the
  // continuation of document_length_[i] at continuations_[i]. Pages of their own, as the
  // term table's parts.
  PagedVector<DocumentLength> document_length_;
  PagedVector<Continuation> continuations_;
  // Where `doc_id` is or belongs in document_length_.
  std::size_t document_index(std::uint32_t doc_id) const;
  // Scratch of write: the value's text and its tokens.
  std::string text_;
  std::vector<Token> analysed_;
};

}  // namespace vimo::engine
