#include "lib/engine/src/index/immutable/inverted/field_store.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <utility>

#include "lib/engine/src/index/immutable/inverted/segment_files.h"
#include "lib/engine/src/kvstore/written_keys.h"

namespace vimo::engine {
namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

Error too_many_tokens() { return WriterError(WriterError::Error{"too many tokens"}); }

}  // namespace

// The key-value stores' hash: a few multiplies a word, cheaper on short terms than the
// standard library's byte hash.
std::uint32_t TermTable::hash(std::string_view term) {
  return static_cast<std::uint32_t>(kv_key_hash(term));
}

std::uint32_t TermTable::intern(std::string_view term, std::uint32_t hash) {
  if (2 * (starts_.size() + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.id_plus_one == 0) {
      const auto id = static_cast<std::uint32_t>(starts_.size());
      starts_.push_back(bytes_.size());
      bytes_.append(term);
      slot = Slot{id + 1, hash};
      return id;
    }
    if (slot.hash == hash && this->term(slot.id_plus_one - 1) == term) return slot.id_plus_one - 1;
  }
}

void TermTable::grow() {
  PagedVector<Slot> old =
      std::exchange(slots_, PagedVector<Slot>(std::max<std::size_t>(1024, 2 * slots_.size())));
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.id_plus_one == 0) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

FieldStore::FieldStore(const std::filesystem::path& field_dir, std::uint64_t number)
    : segment_path_(engine::segment_path(field_dir, number)), number_(number) {}

Result<void> FieldStore::write(const AnalyzerRegistry& analyzers, std::string_view field,
                               const Property& property, std::uint32_t doc_id,
                               const FieldValue& value) {
  // The text and the tokens go into buffers the store keeps, so that a bulk load does not
  // allocate them once per value.
  std::string& text = text_;
  const std::string_view analyzer_name =
      property.analyzer ? std::string_view(*property.analyzer) : kDefaultAnalyzer;
  const Analyzer* analyzer = analyzers.analyzer_by_name(analyzer_name);
  if (!analyzer) {
    return std::unexpected(Error::UnknownAnalyzer{std::string(field), std::string(analyzer_name)});
  }
  std::vector<Token>& tokens = analysed_;
  std::size_t text_length = 0;  // offsets refer to the text before filtering
  if (const auto* t = value.get_if<FieldValue::Kind::Text>()) {
    text_length = t->size();
    analyzer->analyze_copy(*t, text, tokens);  // copied and filtered in one pass
  } else {
    text = value.to_string();
    text_length = text.size();
    analyzer->analyze(text, tokens);
  }

  // Where this value continues the document: after the previous values, if any.
  const std::size_t index = document_index(doc_id);
  const bool known = index < document_length_.size() && document_length_[index].first == doc_id;
  Continuation start;
  std::uint64_t length = 0;
  if (known) {
    start = continuations_[index];
    length = document_length_[index].second;
  }
  std::uint64_t last_position = 0;
  std::uint64_t last_offset = 0;
  for (const Token& token : tokens) {
    last_position = std::max<std::uint64_t>(last_position, token.position());
    last_offset = std::max<std::uint64_t>(last_offset, token.end_offset());
  }
  // Term ids are u32 too: a table never holds more terms than the store holds tokens.
  if (length + tokens.size() > kU32Max || tokens_.size() + tokens.size() > kU32Max ||
      start.next_position + last_position > kU32Max ||
      start.next_offset + std::max<std::uint64_t>(last_offset, text_length) > kU32Max) {
    return std::unexpected(too_many_tokens());
  }

  // A few terms' hashes first, their slots asked for at once: the look-ups that follow then
  // wait for memory together rather than one after another. (Should the table grow on the
  // way, the rest of the requests merely miss: growing it ahead of need left several MiB
  // more freed memory with the allocator in a large load.)
  constexpr std::size_t kAhead = 32;
  std::array<std::uint32_t, kAhead> hashes;
  for (std::size_t base = 0; base < tokens.size(); base += kAhead) {
    const std::size_t count = std::min(kAhead, tokens.size() - base);
    for (std::size_t i = 0; i < count; ++i) {
      hashes[i] = TermTable::hash(tokens[base + i].text());
      terms_.prefetch(hashes[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const Token& token = tokens[base + i];
      tokens_.push_back(
          BufferedToken{doc_id, terms_.intern(token.text(), hashes[i]),
                        static_cast<std::uint32_t>(start.next_offset + token.start_offset()),
                        static_cast<std::uint32_t>(start.next_offset + token.end_offset()),
                        static_cast<std::uint32_t>(start.next_position + token.position())});
    }
  }
  Continuation next = start;
  if (!tokens.empty())
    next.next_position = start.next_position + last_position + 1 + kValuePositionGap;
  next.next_offset = start.next_offset + std::max<std::uint64_t>(last_offset, text_length) + 1;
  const auto new_length = static_cast<std::uint32_t>(length + tokens.size());
  if (known) {
    document_length_[index].second = new_length;
    continuations_[index] = next;
  } else {
    const auto at = static_cast<std::ptrdiff_t>(index);
    document_length_.insert(document_length_.begin() + at, DocumentLength{doc_id, new_length});
    continuations_.insert(continuations_.begin() + at, next);
  }
  return {};
}

std::size_t FieldStore::document_index(std::uint32_t doc_id) const {
  if (document_length_.empty() || document_length_.back().first < doc_id)
    return document_length_.size();
  if (document_length_.back().first == doc_id) return document_length_.size() - 1;
  const auto it =
      std::lower_bound(document_length_.begin(), document_length_.end(), doc_id,
                       [](const DocumentLength& d, std::uint32_t id) { return d.first < id; });
  return static_cast<std::size_t>(it - document_length_.begin());
}

void FieldStore::discard(std::uint32_t doc_id) {
  const std::size_t index = document_index(doc_id);
  if (index == document_length_.size() || document_length_[index].first != doc_id) return;
  const auto at = static_cast<std::ptrdiff_t>(index);
  document_length_.erase(document_length_.begin() + at);
  continuations_.erase(continuations_.begin() + at);
  std::erase_if(tokens_, [&](const BufferedToken& t) { return t.doc_id == doc_id; });
}

}  // namespace vimo::engine
