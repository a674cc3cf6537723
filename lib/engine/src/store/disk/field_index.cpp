/*
 * Adapts the inverted, numeric and bitset indexes to one FieldIndex interface, so that the store
 * can treat every indexed field alike. Each adapter owns its index, passes writes, flushes and
 * discards on to it, and wraps its snapshot in a type of its own. A search takes such a snapshot
 * back, unwraps it and hands the index's matches on as a document iterator. Failures of the
 * underlying index travel back as results, while misuse by the caller, such as a snapshot from
 * another index kind, ends the program.
 */
#include "lib/engine/src/store/disk/field_index.h"

#include <cstdio>
#include <cstdlib>

#include "lib/engine/src/bitset/bitset_index.h"
#include "lib/engine/src/index/hybrid/bkdtree/hybrid_bkd_tree.h"
#include "lib/engine/src/index/immutable/inverted/inverted_index.h"
#include "lib/engine/src/search/iterator/wrapper.h"

namespace vimo::engine {
namespace {

// For broken internal rules, not for errors of data or disk, which are returned as results. The
// flush matters because abort need not write out buffered streams.
[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

// Returns a reference to the value that `operation` points to, so it is valid only while that
// value lives. Any other kind of operation, or a null value, stops the program.
const FieldValue& inserted_value(const FieldOperation& operation) {
  if (operation.kind != FieldOperation::Kind::Create || operation.value == nullptr)
    fatal("internal error: entered unreachable code: only value insertions reach a field index");
  return *operation.value;
}

// Each index kind's snapshot type gives a separate SnapshotOf class, which lets a search recover
// the exact type it needs from the common base.
template <class S>
struct SnapshotOf final : FieldIndexSnapshot {
  explicit SnapshotOf(S s) : value(std::move(s)) {}
  S value;
};

// Adapter for text fields. It keeps the field's path because the inverted index wants it with each
// write, and it is the one adapter here that tells an early flush from a full one.
class TextFieldIndex final : public FieldIndex {
 public:
  TextFieldIndex(std::unique_ptr<InvertedIndex> index, std::string path)
      : index_(std::move(index)), path_(std::move(path)) {}

  std::unique_ptr<FieldIndexSnapshot> snapshot() override {
    return std::make_unique<SnapshotOf<InvertedIndexSnapshot>>(index_->snapshot());
  }
  Result<void> write(const EngineContext& context, std::uint16_t, const Property& property,
                     std::uint32_t doc_id, const FieldOperation& operation) override {
    return index_->write(context.analyzers, path_, property, doc_id, inserted_value(operation));
  }
  Result<std::optional<DocIdIteratorPtr>> search(const EngineContext& context, std::uint16_t,
                                                 const Property&, ExplainContext&,
                                                 const Query& query,
                                                 const FieldIndexSnapshot& snapshot) override {
    const auto& snap = snapshot.as<SnapshotOf<InvertedIndexSnapshot>>().value;
    // Text search needs the analyzers and the schema, which the other two adapters leave unused.
    auto found = index_->search(TextSearchContext{context.analyzers, context.schema}, query, snap);
    if (!found) return std::unexpected(std::move(found).error());
    // The optional is filled whenever the search succeeds; a query without matches is still
    // answered with an iterator.
    return std::optional<DocIdIteratorPtr>(std::move(*found));
  }
  Result<void> flush() override { return index_->flush(); }
  Result<void> flush_early() override { return index_->flush(InvertedIndex::Flush::kEarly); }
  // Runs left by early flushes are not yet part of the published index; this reports that they
  // still wait to be merged.
  bool holds_unpublished() const override { return index_->holds_runs(); }
  bool early_flush_publishes() const override { return false; }  // a sorted run
  void discard(std::uint32_t doc_id) override { index_->discard(doc_id); }
  std::size_t buffered_bytes() const override { return index_->buffered_bytes(); }
  std::optional<std::uint64_t> published_generation() const override {
    return index_->published_generation();
  }

 private:
  std::unique_ptr<InvertedIndex> index_;
  std::string path_;
};

// An absent bound stays absent, so a range can be open at either end; otherwise the term's stored
// alternative becomes a query value of the same type.
std::optional<BkdQueryValue> bkd_value(const std::optional<Term>& term) {
  if (!term) return std::nullopt;
  return std::visit([](const auto& v) { return BkdQueryValue(v); }, term->as_variant());
}

// Adapter for the numeric types. It does not override the early flush, buffer size or
// unpublished-data queries, so the defaults of FieldIndex apply to them.
class NumericIndex final : public FieldIndex {
 public:
  explicit NumericIndex(std::unique_ptr<NumericFieldIndex> index) : index_(std::move(index)) {}

  std::unique_ptr<FieldIndexSnapshot> snapshot() override {
    return std::make_unique<SnapshotOf<BkdSnapshot>>(index_->snapshot());
  }
  Result<void> write(const EngineContext&, std::uint16_t, const Property& property,
                     std::uint32_t doc_id, const FieldOperation& operation) override {
    return index_->write(doc_id, inserted_value(operation), property.field_type);
  }
  Result<std::optional<DocIdIteratorPtr>> search(const EngineContext&, std::uint16_t,
                                                 const Property& property, ExplainContext&,
                                                 const Query& query,
                                                 const FieldIndexSnapshot& snapshot) override {
    const auto& snap = snapshot.as<SnapshotOf<BkdSnapshot>>().value;
    const FieldType type = property.field_type;
    // Only a starting value: each branch below either assigns `ids` or returns.
    Result<std::vector<std::uint32_t>> ids = std::vector<std::uint32_t>{};
    const auto& q = query.as_variant();
    if (const auto* term = std::get_if<TermQuery>(&q)) {
      ids = index_->search_term(snap, type, *bkd_value(term->value));
    } else if (const auto* match = std::get_if<MatchQuery>(&q)) {
      // The text of a match query goes to the index together with the field type. A phrase query
      // takes the same path, so on a numeric field the two give the same documents.
      ids = index_->search_text(snap, type, match->query);
    } else if (const auto* phrase = std::get_if<PhraseQuery>(&q)) {
      ids = index_->search_text(snap, type, phrase->query);
    } else if (const auto* range = std::get_if<RangeQuery>(&q)) {
      // The bounds are passed in the order gt, gte, lt, lte. A query with only gte = 7 arrives as
      // none, 7, none, none.
      ids = index_->search_range(snap, type,
                                 BkdRangeQuery{bkd_value(range->gt), bkd_value(range->gte),
                                               bkd_value(range->lt), bkd_value(range->lte)});
    } else {
      // An empty optional means that the query kind does not apply to this field, which differs
      // both from an error and from an iterator without documents. The prefix query in the store's
      // test ends here.
      return std::optional<DocIdIteratorPtr>();  // a kind this index does not serve
    }
    if (!ids) return std::unexpected(std::move(ids).error());
    // Each match gets the constant score 0, so a numeric condition selects documents without
    // adding to their relevance.
    return std::optional<DocIdIteratorPtr>(make_doc_id_list_iterator(std::move(*ids), 0.0f));
  }
  Result<void> flush() override { return index_->flush(); }
  void discard(std::uint32_t doc_id) override { index_->remove(doc_id); }
  std::optional<std::uint64_t> published_generation() const override {
    // The number of published trees serves as this index's generation.
    return index_->published_tree_count();
  }

 private:
  std::unique_ptr<NumericFieldIndex> index_;
};

// Adapter for boolean fields. Unlike the numeric adapter it does not look at the query kind itself
// but leaves that to the bitset index.
class BitsetFieldIndex final : public FieldIndex {
 public:
  explicit BitsetFieldIndex(std::unique_ptr<BitsetIndex> index) : index_(std::move(index)) {}

  std::unique_ptr<FieldIndexSnapshot> snapshot() override {
    return std::make_unique<SnapshotOf<BitsetSnapshot>>(index_->snapshot());
  }
  Result<void> write(const EngineContext&, std::uint16_t, const Property& property,
                     std::uint32_t doc_id, const FieldOperation& operation) override {
    return index_->write(doc_id, inserted_value(operation), property.field_type);
  }
  Result<std::optional<DocIdIteratorPtr>> search(const EngineContext&, std::uint16_t,
                                                 const Property&, ExplainContext&,
                                                 const Query& query,
                                                 const FieldIndexSnapshot& snapshot) override {
    auto found = index_->search(query, snapshot.as<SnapshotOf<BitsetSnapshot>>().value);
    if (!found) return std::unexpected(std::move(found).error());
    // As with text, a successful search fills the optional.
    return std::optional<DocIdIteratorPtr>(std::move(*found));
  }
  Result<void> flush() override { return index_->flush(); }
  void discard(std::uint32_t doc_id) override { index_->remove(doc_id); }
  // Bitsets have no generation to report, so a caller must be ready for an empty answer.
  std::optional<std::uint64_t> published_generation() const override { return std::nullopt; }

 private:
  std::unique_ptr<BitsetIndex> index_;
};

}  // namespace

// Ends the program rather than returning an error: reading a snapshot as the wrong type would be
// undefined behaviour.
void FieldIndexSnapshot::snapshot_kind_mismatch() {
  fatal("a field index received a snapshot of another index kind");
}

// The adapter classes are local to this source file, so the store obtains them through this
// function and the two below. Each takes over the index, which must not be null because the
// adapters use it without a check.
std::unique_ptr<FieldIndex> make_text_field_index(std::unique_ptr<InvertedIndex> index,
                                                  std::string path) {
  return std::make_unique<TextFieldIndex>(std::move(index), std::move(path));
}

std::unique_ptr<FieldIndex> make_numeric_field_index(std::unique_ptr<NumericFieldIndex> index) {
  return std::make_unique<NumericIndex>(std::move(index));
}

std::unique_ptr<FieldIndex> make_bitset_field_index(std::unique_ptr<BitsetIndex> index) {
  return std::make_unique<BitsetFieldIndex>(std::move(index));
}

}  // namespace vimo::engine
