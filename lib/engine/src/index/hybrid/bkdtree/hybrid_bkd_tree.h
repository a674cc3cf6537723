// HybridBkdTree: the index of one numeric field: an in-memory BKD tree that takes every
// write, plus the immutable trees that each flush writes into the field directory
// (`_1`, `_2`, ..., described by `.manifest`). Searches see only flushed trees, and only as
// many as their snapshot counted.
//
// Opening a field directory loads what an earlier process flushed: the manifest names how
// many trees are committed and each one is opened again; a new directory gets a fresh
// manifest. A flush writes the in-memory tree into the next tree directory (each file
// replaced atomically, so leftovers of an unfinished flush are simply overwritten), opens
// it, and then publishes it by replacing the manifest atomically. Only after that does the
// index change in memory; a flush that fails anywhere leaves the index as it was, so the
// next flush aims at the same directory and succeeds once the fault is gone.
//
// Searches return the matching doc ids ascending, each once (every hit scores 0.0); the
// caller wraps them in a doc-id iterator. Term, match and phrase queries are exact-value
// searches, range queries need both a lower and an upper bound; values that do not convert
// to the key type, and a missing bound, fail with SearchError InvalidRequest once at least
// one tree is visible (an index with no visible tree answers everything with no hits).
//
// Threads: the owner serialises write, remove and flush (the store's exclusive lock);
// snapshot and the searches may run concurrently with each other but not with a flush.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/engine/src/document/field_type.h"
#include "lib/engine/src/document/field_value.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/index/hybrid/bkdtree/bkd_manifest.h"
#include "lib/engine/src/index/immutable/bkd_tree/immutable_bkd_tree.h"
#include "lib/engine/src/index/mutable/bkd_tree/mutable_bkd_tree.h"
#include "lib/engine/src/kvstore/file_system.h"

namespace vimo::engine {

// What a search may see: the first `visible_tree_count` flushed trees. The id 0 stands for
// the index's current state and is never handed out.
struct BkdSnapshot {
  std::uint64_t visible_tree_count = 0;
  std::uint32_t id = 0;

  friend bool operator==(const BkdSnapshot&, const BkdSnapshot&) = default;
};

// A query value: the alternatives, in order, of the query model's Term.
using BkdQueryValue = std::variant<bool, std::int64_t, double, std::string>;

// The bounds of a range query as given: the lower bound is `gte` when present (inclusive),
// else `gt` (exclusive); the upper bound `lte`, else `lt`.
struct BkdRangeQuery {
  std::optional<BkdQueryValue> gt;
  std::optional<BkdQueryValue> gte;
  std::optional<BkdQueryValue> lt;
  std::optional<BkdQueryValue> lte;
};

// The key-type independent face of a numeric field index, for the store.
class NumericFieldIndex {
 public:
  virtual ~NumericFieldIndex() = default;

  virtual BkdSnapshot snapshot() = 0;
  // Converts `value` (of a field of type `field_type`) to the key type and adds `doc_id` at
  // it; a Date adds nothing. StoreError DocumentParsingError when the value does not fit.
  virtual Result<void> write(std::uint32_t doc_id, const FieldValue& value,
                             FieldType field_type) = 0;
  // Removes `doc_id` from the in-memory tree; flushed trees keep it.
  virtual void remove(std::uint32_t doc_id) = 0;
  // `term`: a Boolean value matches nothing.
  virtual Result<std::vector<std::uint32_t>> search_term(const BkdSnapshot& snapshot,
                                                         FieldType field_type,
                                                         const BkdQueryValue& value) const = 0;
  // `match` and `phrase`: the query text read as a number of the field's type.
  virtual Result<std::vector<std::uint32_t>> search_text(const BkdSnapshot& snapshot,
                                                         FieldType field_type,
                                                         std::string_view text) const = 0;
  virtual Result<std::vector<std::uint32_t>> search_range(const BkdSnapshot& snapshot,
                                                          FieldType field_type,
                                                          const BkdRangeQuery& range) const = 0;
  virtual Result<void> flush() = 0;
  // The number of trees the manifest on disk counts.
  virtual std::uint64_t published_tree_count() const = 0;
};

template <BkdKey T>
class HybridBkdTree final : public NumericFieldIndex {
 public:
  // Opens the index in `field_dir`, creating the directory and a new manifest when there is
  // none. An existing manifest must be for key type T with one dimension; every tree it
  // counts is opened (IOError or DataCorrupted when one is missing or damaged). `fs` must
  // outlive the index.
  static Result<std::unique_ptr<HybridBkdTree>> open(FileSystem& fs,
                                                     std::filesystem::path field_dir);

  BkdSnapshot snapshot() override;
  Result<void> write(std::uint32_t doc_id, const FieldValue& value, FieldType field_type) override;
  void remove(std::uint32_t doc_id) override;
  Result<std::vector<std::uint32_t>> search_term(const BkdSnapshot& snapshot, FieldType field_type,
                                                 const BkdQueryValue& value) const override;
  Result<std::vector<std::uint32_t>> search_text(const BkdSnapshot& snapshot, FieldType field_type,
                                                 std::string_view text) const override;
  Result<std::vector<std::uint32_t>> search_range(const BkdSnapshot& snapshot, FieldType field_type,
                                                  const BkdRangeQuery& range) const override;
  Result<void> flush() override;
  std::uint64_t published_tree_count() const override { return manifest_.tree_number; }

  const std::filesystem::path& field_dir() const { return field_dir_; }
  std::filesystem::path tree_dir(std::uint32_t number) const;
  const BkdManifest& manifest() const { return manifest_; }
  std::size_t tree_count() const { return trees_.size(); }
  const ImmutableBkdTree<T>& tree(std::size_t i) const { return *trees_[i]; }
  std::uint64_t visible_tree_count() const { return visible_tree_count_.load(); }
  const MutableBkdTree<T>& mutable_tree() const { return mutable_tree_; }

  // Test hook: the id the next snapshot gets.
  void set_next_snapshot_id_for_test(std::uint32_t id) { next_snapshot_id_.store(id); }

 private:
  HybridBkdTree(FileSystem& fs, std::filesystem::path field_dir, BkdManifest manifest,
                std::vector<std::unique_ptr<ImmutableBkdTree<T>>> trees);

  // The trees a search under `snapshot` sees.
  std::size_t visible_for(const BkdSnapshot& snapshot) const;
  Result<std::vector<std::uint32_t>> search_point(std::size_t tree_count, T key) const;

  FileSystem& fs_;
  std::filesystem::path field_dir_;
  BkdManifest manifest_;
  std::vector<std::unique_ptr<ImmutableBkdTree<T>>> trees_;
  MutableBkdTree<T> mutable_tree_;
  std::atomic<std::uint64_t> visible_tree_count_;
  std::atomic<std::uint32_t> next_snapshot_id_{1};
};

// Opens the index of a numeric field (type bytes 3 to 12) with the key type its field type
// selects. InvalidValue for any other field type.
Result<std::unique_ptr<NumericFieldIndex>> open_numeric_field_index(
    FileSystem& fs, FieldType field_type, const std::filesystem::path& field_dir);

#define VIMO_HYBRID_BKD_EXTERN(T, ...) extern template class HybridBkdTree<T>;
VIMO_BKD_KEY_TYPES(VIMO_HYBRID_BKD_EXTERN)
#undef VIMO_HYBRID_BKD_EXTERN

}  // namespace vimo::engine
