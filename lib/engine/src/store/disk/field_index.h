// FieldIndex: the one interface through which the store reaches the index of a field, and
// its implementations over the text (InvertedIndex), numeric (NumericFieldIndex) and boolean
// (BitsetIndex) indexes.
//
// The four operations: snapshot (what a later search may see), write (one value of one
// document), search (one leaf query against a snapshot this same index made; none when the
// field can match nothing) and flush (make the writes durable and searchable). The engine
// context lends the frozen schema and the analyzers.
//
// The numeric index answers term, match and phrase queries by exact value and range queries
// by its bounds, every hit scoring 0.0; other kinds give none. The text index answers every
// leaf kind. The boolean index answers term and match queries (score 1.0) and refuses the
// others with SearchError InvalidRequest.
//
// Threads: the owner (the disk store) serialises write and flush against everything else
// with its lock; snapshot and search may run together. Iterators own what they read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/engine/src/analysis/analyzer.h"
#include "lib/engine/src/document/field_value.h"
#include "lib/engine/src/document/property.h"
#include "lib/engine/src/document/schema.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/search/explain/explain.h"
#include "lib/engine/src/search/iterator/doc_id_iterator.h"
#include "lib/engine/src/search/query/query.h"

namespace vimo::engine {

// The three index implementations; only field_index.cpp and the store's opening code need
// their definitions.
class BitsetIndex;
class InvertedIndex;
class NumericFieldIndex;

// The engine's shared state: the frozen schema and the analyzer registry.
struct EngineContext {
  Schema schema;
  AnalyzerRegistry analyzers;
};

// The per-field write operation. The writer only creates documents, so only insertions of a
// value reach an index; the other kind exists for completeness and stops the program.
struct FieldOperation {
  enum class Kind : std::uint8_t { Create, Remove };
  Kind kind = Kind::Create;
  const FieldValue* value = nullptr;  // present for Create

  static FieldOperation create(const FieldValue& value) { return {Kind::Create, &value}; }
};

// An opaque record of what one field index's search may see.
class FieldIndexSnapshot {
 public:
  virtual ~FieldIndexSnapshot() = default;

  // The snapshot as its concrete type; a snapshot of another kind is a broken invariant.
  template <class T>
  const T& as() const {
    const auto* concrete = dynamic_cast<const T*>(this);
    if (concrete == nullptr) snapshot_kind_mismatch();
    return *concrete;
  }

 private:
  [[noreturn]] static void snapshot_kind_mismatch();
};

class FieldIndex {
 public:
  virtual ~FieldIndex() = default;

  virtual std::unique_ptr<FieldIndexSnapshot> snapshot() = 0;
  virtual Result<void> write(const EngineContext& context, std::uint16_t field_id,
                             const Property& property, std::uint32_t doc_id,
                             const FieldOperation& operation) = 0;
  virtual Result<std::optional<DocIdIteratorPtr>> search(
      const EngineContext& context, std::uint16_t field_id, const Property& property,
      ExplainContext& explain, const Query& query, const FieldIndexSnapshot& snapshot) = 0;
  virtual Result<void> flush() = 0;
  // A flush the document writer makes on its own between creations to bound its memory;
  // an index may leave upkeep that suits the end of a load to the next flush().
  virtual Result<void> flush_early() { return flush(); }
  // Whether an early flush left documents written but unpublished (until the next
  // flush()): the write-ahead log must then keep their records.
  virtual bool holds_unpublished() const { return false; }
  // Whether an early flush may publish what recovery must know about: an index with a
  // generation publishes as flush() does, one without (writing a value twice is harmless)
  // needs no record. When none does, an early flush logs no flush-begin record.
  virtual bool early_flush_publishes() const { return published_generation().has_value(); }

  // Drops everything written for `doc_id` since the last flush (a document whose creation
  // failed half-way). Flushed data is not touched.
  virtual void discard(std::uint32_t doc_id) = 0;

  // Roughly the memory what was written since the last flush takes (0 where that is small
  // or not tracked): the store flushes early when its indexes together pass a limit.
  virtual std::size_t buffered_bytes() const { return 0; }

  // A number that grows with every flush that published new data, read from what is
  // published on disk; none when writing a document's values twice is harmless (the
  // boolean index). Recovery compares it with the number logged before a flush to learn
  // whether that flush reached this index.
  virtual std::optional<std::uint64_t> published_generation() const = 0;
};

// `path` is the field's dotted path (named in the text index's errors).
std::unique_ptr<FieldIndex> make_text_field_index(std::unique_ptr<InvertedIndex> index,
                                                  std::string path);
std::unique_ptr<FieldIndex> make_numeric_field_index(std::unique_ptr<NumericFieldIndex> index);
std::unique_ptr<FieldIndex> make_bitset_field_index(std::unique_ptr<BitsetIndex> index);

}  // namespace vimo::engine
