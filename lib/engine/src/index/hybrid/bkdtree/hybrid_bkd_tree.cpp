/*
 * Keeps one numeric field searchable by merging hits from a list of immutable on-disk trees, while
 * new values collect in a separate in-memory tree. Writes and removals touch just the in-memory
 * tree; a flush turns it into the next numbered tree and appends that to the list. Each search
 * first turns its snapshot into a tree count, then converts the query value to the key type, and
 * at last asks that many trees from the front of the list. Since trees are appended and not
 * reordered, a count alone is enough to pin an older view.
 */
#include "lib/engine/src/index/hybrid/bkdtree/hybrid_bkd_tree.h"

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/engine/src/index/immutable/bkd_tree/bkd_tree_search.h"
#include "lib/engine/src/index/mutable/bkd_tree/bkd_convert.h"

namespace vimo::engine {
namespace {

// The single error that the searches return for a value or bound that yields no key.
Error invalid_request() { return SearchRequestError(SearchRequestError::InvalidRequest{}); }

// A stored manifest must describe an index this build can serve with key type T.
template <BkdKey T>
Result<void> check_manifest(const BkdManifest& m) {
  // Name and size must both match; the manifest's type_id takes no part in the decision. An index
  // written with 32-bit integer keys and opened with 8-bit keys stops here, before a tree file is
  // read with the wrong key width.
  if (m.type_name != BkdKeyTraits<T>::type_name || m.type_size != BkdKeyTraits<T>::type_size) {
    return std::unexpected(Error::data_corrupted(
        "bkd manifest: index of key type " + m.type_name + " (" + std::to_string(m.type_size) +
        " bytes) cannot serve a field of key type " + std::string(BkdKeyTraits<T>::type_name)));
  }
  if (m.dimensions != kBkdFieldDimensions) {
    return std::unexpected(Error::data_corrupted("bkd manifest: " + std::to_string(m.dimensions) +
                                                 " dimensions, a field index has 1"));
  }
  // Both capacities are handed to the in-memory tree by the constructor, so a zero or oversized
  // value has to be refused before that tree is built.
  if (m.leaf_capacity == 0 || m.block_capacity == 0 ||
      m.block_capacity > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error::data_corrupted("bkd manifest: invalid leaf or block capacity"));
  }
  return {};
}

// Picks the conversion by the alternative the variant holds. An empty result also covers a value
// that does not convert to T, which search_term reports as InvalidRequest.
template <BkdKey T>
std::optional<T> term_key(FieldType field_type, const BkdQueryValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return bkd_query_key<T>(field_type, *i);
  if (const auto* d = std::get_if<double>(&value)) return bkd_query_key<T>(field_type, *d);
  if (const auto* s = std::get_if<std::string>(&value)) {
    return bkd_query_key<T>(field_type, std::string_view(*s));
  }
  return std::nullopt;  // Boolean: the caller answers with no hits
}

// A number with a fraction asked of an integer field: no key equals it.
template <BkdKey T>
bool matches_no_integer(const BkdQueryValue& value) {
  // Floating-point keys can hold a fraction, so the question arises only for integer keys.
  // Answering true lets the searches return no hits where the conversion would otherwise decide
  // between a key and an error.
  if constexpr (std::is_floating_point_v<T>) {
    return false;
  } else {
    if (const auto* d = std::get_if<double>(&value)) return bkd_fractional_query_value(*d);
    if (const auto* s = std::get_if<std::string>(&value))
      return bkd_fractional_query_value(std::string_view(*s));
    return false;
  }
}

// Converts one end of a range. The side and the requested inclusiveness go into the conversion,
// and the returned bound carries its own inclusive flag, which is the one search_range uses.
// Unlike in a term query, a Boolean here ends as InvalidRequest.
template <BkdKey T>
std::optional<BkdBound<T>> bound_key(FieldType field_type, const BkdQueryValue& value,
                                     BkdBoundSide side, bool inclusive) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    return bkd_bound_key<T>(field_type, *i, side, inclusive);
  }
  if (const auto* d = std::get_if<double>(&value)) {
    return bkd_bound_key<T>(field_type, *d, side, inclusive);
  }
  if (const auto* s = std::get_if<std::string>(&value)) {
    return bkd_bound_key<T>(field_type, std::string_view(*s), side, inclusive);
  }
  return std::nullopt;  // a Boolean bound has no key
}

// The sort has to come first because std::unique drops only adjacent repeats: 3, 7, 3 becomes 3,
// 3, 7 and then 3, 7. Repeats arise when a document has hits in several trees or several values in
// one range.
void sort_unique(std::vector<std::uint32_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

// Members are initialised in the order the class declares them, so manifest_ and trees_ are ready
// when the in-memory tree and the visible count read them. Those two must read the members, not
// the parameters, which have been moved from by then.
template <BkdKey T>
HybridBkdTree<T>::HybridBkdTree(FileSystem& fs, std::filesystem::path field_dir,
                                BkdManifest manifest,
                                std::vector<std::unique_ptr<ImmutableBkdTree<T>>> trees)
    : fs_(fs),
      field_dir_(std::move(field_dir)),
      manifest_(std::move(manifest)),
      trees_(std::move(trees)),
      mutable_tree_(manifest_.dimensions, manifest_.leaf_capacity, manifest_.block_capacity),
      visible_tree_count_(trees_.size()) {}

template <BkdKey T>
Result<std::unique_ptr<HybridBkdTree<T>>> HybridBkdTree<T>::open(FileSystem& fs,
                                                                 std::filesystem::path field_dir) {
  if (auto made = fs.create_dir_all(field_dir); !made) {
    return std::unexpected(std::move(made).error());
  }
  const std::filesystem::path manifest_path = field_dir / kBkdManifestFileName;
  auto stored = bkd_read_manifest(fs, manifest_path);
  if (!stored) return std::unexpected(std::move(stored).error());

  std::vector<std::unique_ptr<ImmutableBkdTree<T>>> trees;
  BkdManifest manifest;
  // No manifest means a new index with no trees. The manifest is written at once, so a later open
  // finds the key type recorded even if nothing was flushed.
  if (!*stored) {
    manifest = bkd_new_manifest<T>();
    if (auto written = bkd_write_manifest(fs, manifest_path, manifest); !written) {
      return std::unexpected(std::move(written).error());
    }
  } else {
    manifest = std::move(**stored);
    if (auto ok = check_manifest<T>(manifest); !ok) return std::unexpected(std::move(ok).error());
    // Opening in number order puts tree _1 at trees_[0], _2 at trees_[1] and so on, which snapshot
    // counts rely on. The test for zero ends the loop when tree_number is 4294967295: ++k then
    // wraps to 0, and the first condition alone would hold forever. The directory name must match
    // tree_dir, which needs an object and cannot be called yet.
    for (std::uint32_t k = 1; k <= manifest.tree_number && k != 0; ++k) {
      auto tree = ImmutableBkdTree<T>::open(fs, field_dir / ("_" + std::to_string(k)));
      if (!tree) return std::unexpected(std::move(tree).error());
      if ((*tree)->header().dimensions != manifest.dimensions) {
        return std::unexpected(Error::data_corrupted(
            "bkdtree: tree _" + std::to_string(k) + " has " +
            std::to_string((*tree)->header().dimensions) + " dimensions, the field has " +
            std::to_string(manifest.dimensions)));
      }
      trees.push_back(std::move(*tree));
    }
  }
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<HybridBkdTree>(
      new HybridBkdTree(fs, std::move(field_dir), std::move(manifest), std::move(trees)));
}

template <BkdKey T>
std::filesystem::path HybridBkdTree<T>::tree_dir(std::uint32_t number) const {
  return field_dir_ / ("_" + std::to_string(number));
}

// Takes an id without a lock. When another thread moves the counter first, the exchange fails and
// reloads id, and the loop works out the successor again, so concurrent callers get different ids.
template <BkdKey T>
BkdSnapshot HybridBkdTree<T>::snapshot() {
  // The id 0 means "the current state", so the counter skips it when it wraps.
  std::uint32_t id = next_snapshot_id_.load();
  std::uint32_t next;
  do {
    if (id == 0) id = 1;
    // The largest id, 4294967295, is still handed out; the counter then restarts at 1.
    next = id == std::numeric_limits<std::uint32_t>::max() ? 1 : id + 1;
  } while (!next_snapshot_id_.compare_exchange_weak(id, next));
  return BkdSnapshot{visible_tree_count_.load(), id};
}

template <BkdKey T>
Result<void> HybridBkdTree<T>::write(std::uint32_t doc_id, const FieldValue& value,
                                     FieldType field_type) {
  return bkd_insert_value(mutable_tree_, doc_id, value, field_type);
}

template <BkdKey T>
void HybridBkdTree<T>::remove(std::uint32_t doc_id) {
  mutable_bkd_delete(mutable_tree_, doc_id);
}

// With three trees, a snapshot that counted one yields 1, while a default snapshot with id 0
// ignores its own count and yields 3.
template <BkdKey T>
std::size_t HybridBkdTree<T>::visible_for(const BkdSnapshot& snapshot) const {
  const std::uint64_t count =
      snapshot.id == 0 ? visible_tree_count_.load() : snapshot.visible_tree_count;
  // A snapshot never counts more trees than the index has; clamp one from elsewhere.
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, trees_.size()));
}

// Asks the first tree_count trees for the exact key. An error in one tree fails the whole search,
// and the hits gathered so far are dropped.
template <BkdKey T>
Result<std::vector<std::uint32_t>> HybridBkdTree<T>::search_point(std::size_t tree_count,
                                                                  T key) const {
  std::vector<std::uint32_t> hits;
  const BkdEntry<T> point = bkd_query_point(key);
  for (std::size_t i = 0; i < tree_count; ++i) {
    auto ids = bkd_point_query(*trees_[i], point);
    if (!ids) return std::unexpected(std::move(ids).error());
    hits.insert(hits.end(), ids->begin(), ids->end());
  }
  sort_unique(hits);
  return hits;
}

template <BkdKey T>
Result<std::vector<std::uint32_t>> HybridBkdTree<T>::search_term(const BkdSnapshot& snapshot,
                                                                 FieldType field_type,
                                                                 const BkdQueryValue& value) const {
  const std::size_t count = visible_for(snapshot);
  // These tests precede the conversion on purpose. Asked of an integer field, 4.5 is a valid
  // question with no hits, whereas a number too large for the key type falls through to the
  // conversion and becomes InvalidRequest.
  if (count == 0 || std::holds_alternative<bool>(value) || matches_no_integer<T>(value))
    return std::vector<std::uint32_t>{};
  auto key = term_key<T>(field_type, value);
  if (!key) return std::unexpected(invalid_request());
  return search_point(count, *key);
}

template <BkdKey T>
Result<std::vector<std::uint32_t>> HybridBkdTree<T>::search_text(const BkdSnapshot& snapshot,
                                                                 FieldType field_type,
                                                                 std::string_view text) const {
  const std::size_t count = visible_for(snapshot);
  if (count == 0 || matches_no_integer<T>(BkdQueryValue(std::string(text))))
    return std::vector<std::uint32_t>{};
  // The whole text has to read as one number of the field's type: "007" finds 7 in an integer
  // field, and "seven" is an invalid request.
  auto key = bkd_parse_bound_text<T>(field_type, text);
  if (!key) return std::unexpected(invalid_request());
  return search_point(count, *key);
}

template <BkdKey T>
Result<std::vector<std::uint32_t>> HybridBkdTree<T>::search_range(
    const BkdSnapshot& snapshot, FieldType field_type, const BkdRangeQuery& range) const {
  const std::size_t count = visible_for(snapshot);
  if (count == 0) return std::vector<std::uint32_t>{};
  // An inclusive bound wins over an exclusive one on the same side, even when it is the wider of
  // the two. With gt 3, gte 5 and lte 5 only the key 5 matches. The has_value flags below must
  // follow the same preference.
  const std::optional<BkdQueryValue>& lower_value = range.gte ? range.gte : range.gt;
  const std::optional<BkdQueryValue>& upper_value = range.lte ? range.lte : range.lt;
  if (!lower_value || !upper_value) return std::unexpected(invalid_request());
  auto lower = bound_key<T>(field_type, *lower_value, BkdBoundSide::Lower, range.gte.has_value());
  if (!lower) return std::unexpected(invalid_request());
  auto upper = bound_key<T>(field_type, *upper_value, BkdBoundSide::Upper, range.lte.has_value());
  if (!upper) return std::unexpected(invalid_request());

  const BkdEntry<T> lower_point = lower->point();
  const BkdEntry<T> upper_point = upper->point();
  std::vector<std::uint32_t> hits;
  for (std::size_t i = 0; i < count; ++i) {
    auto entries =
        bkd_range_query(*trees_[i], lower_point, upper_point, lower->inclusive, upper->inclusive);
    if (!entries) return std::unexpected(std::move(entries).error());
    // A document with two values in the range has two entries here; the final sort_unique reduces
    // them to one id.
    const std::vector<std::uint32_t> ids = bkd_collect_doc_ids(*entries);
    hits.insert(hits.end(), ids.begin(), ids.end());
  }
  sort_unique(hits);
  return hits;
}

// An empty in-memory tree is flushed like a full one and uses up a tree number.
template <BkdKey T>
Result<void> HybridBkdTree<T>::flush() {
  // Checked before anything is written, because adding 1 to the largest number would wrap to 0.
  if (manifest_.tree_number == std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(
        Error::BKDError{BkdStorageError::Serialization("tree number would overflow u32")});
  }
  const std::uint32_t n = manifest_.tree_number + 1;
  const std::filesystem::path dir = tree_dir(n);
  // Files left in `dir` by a flush that never reached the manifest are not part of the
  // index; they are replaced here.
  if (auto written = bkd_write_tree_files(fs_, dir, mutable_tree_); !written) {
    return std::unexpected(std::move(written).error());
  }
  // Reading the tree back before the manifest names it means that a tree which cannot be opened is
  // not published.
  auto tree = ImmutableBkdTree<T>::open(fs_, dir);
  if (!tree) return std::unexpected(std::move(tree).error());

  // The manifest publishes the tree. Nothing in memory changes before it is in place.
  BkdManifest next = manifest_;
  next.tree_number = n;
  if (auto written = bkd_write_manifest(fs_, field_dir_ / kBkdManifestFileName, next); !written) {
    return std::unexpected(std::move(written).error());
  }
  // The tree joins the list before the visible count rises, so the count does not run ahead of the
  // trees it refers to.
  trees_.push_back(std::move(*tree));
  manifest_ = std::move(next);
  visible_tree_count_.fetch_add(1);
  // The in-memory tree is replaced last. On each earlier error return it still holds its writes,
  // so a repeated flush can write them again.
  mutable_tree_ = MutableBkdTree<T>(mutable_tree_.dimensions(), mutable_tree_.leaf_capacity(),
                                    mutable_tree_.block_capacity());
  return {};
}

Result<std::unique_ptr<NumericFieldIndex>> open_numeric_field_index(
    FileSystem& fs, FieldType field_type, const std::filesystem::path& field_dir) {
  // Two results are nested here: the outer one is empty when the field type has no key type, and
  // the inner one carries the success or error of opening the index. Only the first case becomes
  // InvalidValue; an open error is passed on unchanged.
  auto opened =
      with_bkd_key_type(field_type, [&](auto tag) -> Result<std::unique_ptr<NumericFieldIndex>> {
        using T = typename decltype(tag)::type;
        auto index = HybridBkdTree<T>::open(fs, field_dir);
        if (!index) return std::unexpected(std::move(index).error());
        return std::unique_ptr<NumericFieldIndex>(std::move(*index));
      });
  if (!opened) return std::unexpected(Error(Error::InvalidValue{}));
  return std::move(*opened);
}

// Emits the code of HybridBkdTree for each listed key type. It matches the extern declarations in
// the header, which use the same list, so users of the header link against these copies.
#define VIMO_HYBRID_BKD_INSTANTIATE(T, ...) template class HybridBkdTree<T>;
VIMO_BKD_KEY_TYPES(VIMO_HYBRID_BKD_INSTANTIATE)
#undef VIMO_HYBRID_BKD_INSTANTIATE

}  // namespace vimo::engine
