/*
 * Stores the values of a field as two sets of document ids, one for true and one for false, and
 * answers a query with an iterator over one of them. Writes and removals change the bitmaps in
 * memory; flush saves them to two files, which open reads back. Searches use a snapshot passed in
 * by the caller, so changes made after it was taken do not show in them.
 */
#include "lib/engine/src/bitset/bitset_index.h"

#include <optional>
#include <vector>

#include "lib/engine/src/bitset/roaring_format.h"
#include "lib/engine/src/search/iterator/wrapper.h"

namespace vimo::engine {
namespace {

// Gives the ids of a bitmap in ascending order, each with score 1, in the form WrapperIterator
// takes. The C iterator holds a raw pointer into the bitmap, so the shared pointer must live as
// long as it does.
class BitmapSource {
 public:
  explicit BitmapSource(std::shared_ptr<const RoaringBitmap> bitmap) : bitmap_(std::move(bitmap)) {
    roaring_init_iterator(&bitmap_->roaring, &it_);
  }
  BitmapSource(BitmapSource&& other) noexcept : bitmap_(std::move(other.bitmap_)) {
    // The C iterator points into the bitmap, which the shared pointer keeps in place; only
    // its position needs carrying over.
    it_ = other.it_;
  }

  Result<std::optional<ScoredDoc>> next() {
    // The iterator already stands on the first id after construction, so the value is read before
    // advancing. A bitmap of {3, 7} gives 3, then 7, then nullopt; an empty one gives nullopt at
    // once.
    if (!it_.has_value) return std::nullopt;
    const ScoredDoc entry{it_.current_value, 1.0f};
    roaring_advance_uint32_iterator(&it_);
    return entry;
  }

 private:
  std::shared_ptr<const RoaringBitmap> bitmap_;
  roaring_uint32_iterator_t it_{};
};

// Which bitmap a value or query selects; none when it selects neither.
std::optional<bool> bitmap_of_value(const FieldValue& value) {
  using K = FieldValue::Kind;
  // Numbers always select a bitmap: 1 selects true and everything else, such as 0, 2 or 0.5,
  // selects false. Strings must match exactly, so "True" selects neither.
  return std::visit(
      [&](const auto& v) -> std::optional<bool> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool>) {
          return v;
        } else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) {
          return v == static_cast<V>(1.0);
        } else if constexpr (std::is_integral_v<V>) {
          return v == 1;
        } else if constexpr (std::is_same_v<V, std::string>) {
          // Dates share the string storage type, so the kind has to be checked before the text is
          // compared.
          if (value.kind() == K::Date) return std::nullopt;
          if (v == "true") return true;
          if (v == "false") return false;
          return std::nullopt;
        } else {
          return std::nullopt;
        }
      },
      value.storage());
}

std::optional<bool> bitmap_of_text(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

Error invalid_request() { return SearchRequestError(SearchRequestError::InvalidRequest{}); }

// Ids are added to `out` only after the whole file has been read and decoded, so those failures
// leave it unchanged. Existing ids in `out` are kept, which is why open passes empty bitmaps.
Result<void> read_bitmap(FileSystem& fs, const std::filesystem::path& path, RoaringBitmap& out) {
  auto file = fs.open(path);
  if (!file) return std::unexpected(std::move(file).error());
  auto size = (*file)->size();
  if (!size) return std::unexpected(std::move(size).error());
  std::string bytes(*size, '\0');
  if (auto read = (*file)->read_exact_at(0, bytes); !read)
    return std::unexpected(std::move(read).error());
  auto ids = roaring_deserialize(bytes);
  if (!ids) return std::unexpected(std::move(ids).error());
  out.addMany(ids->size(), ids->data());
  return {};
}

std::vector<std::uint32_t> ids_of(const RoaringBitmap& bitmap) {
  // toUint32Array writes as many ids as the bitmap holds without checking the room, so the vector
  // must have the full cardinality first.
  std::vector<std::uint32_t> ids(bitmap.cardinality());
  if (!ids.empty()) bitmap.toUint32Array(ids.data());
  return ids;
}

}  // namespace

// The bitmap must not be null. The iterator shares ownership of it and may outlive the snapshot it
// came from.
DocIdIteratorPtr bitset_doc_ids(std::shared_ptr<const RoaringBitmap> bitmap) {
  return std::make_unique<WrapperIterator<BitmapSource>>(BitmapSource(std::move(bitmap)));
}

Result<std::unique_ptr<BitsetIndex>> BitsetIndex::open(FileSystem& fs,
                                                       std::filesystem::path field_dir) {
  std::unique_ptr<BitsetIndex> index(new BitsetIndex(fs, std::move(field_dir)));
  const auto true_path = index->field_dir_ / kTrueBitsetFile;
  const auto false_path = index->field_dir_ / kFalseBitsetFile;
  // A missing file is a valid state and leaves its bitmap empty, while a failed check ends the
  // open with an error, so that unreadable storage is not taken for an empty index.
  auto true_exists = fs.exists(true_path);
  if (!true_exists) return std::unexpected(std::move(true_exists).error());
  auto false_exists = fs.exists(false_path);
  if (!false_exists) return std::unexpected(std::move(false_exists).error());
  // One file without the other is a first flush that a crash cut short; the store's
  // write-ahead log writes the values again, so the missing bitmap starts empty.
  if (*true_exists) {
    if (auto r = read_bitmap(fs, true_path, index->true_bitset_); !r)
      return std::unexpected(std::move(r).error());
  }
  if (*false_exists) {
    if (auto r = read_bitmap(fs, false_path, index->false_bitset_); !r)
      return std::unexpected(std::move(r).error());
  }
  return index;
}

// Copies both bitmaps in full, so the cost grows with the index; one snapshot can be shared by
// several searches.
BitsetSnapshot BitsetIndex::snapshot() const {
  return {std::make_shared<const RoaringBitmap>(true_bitset_),
          std::make_shared<const RoaringBitmap>(false_bitset_)};
}

// Adding an id to one bitmap does not take it out of the other. A document whose value flips from
// true to false therefore needs remove first, or it would match both.
Result<void> BitsetIndex::write(std::uint32_t doc_id, const FieldValue& value,
                                FieldType field_type) {
  const auto which = bitmap_of_value(value);
  // Checked before either bitmap is touched, so a rejected value changes nothing.
  if (!which) {
    return std::unexpected(
        Error(WriterError(WriterError::DocumentParsingError{field_type, value})));
  }
  (*which ? true_bitset_ : false_bitset_).add(doc_id);
  return {};
}

// Which bitmap holds the id is not recorded, so both are tried; removing an absent id has no
// effect.
void BitsetIndex::remove(std::uint32_t doc_id) {
  true_bitset_.remove(doc_id);
  false_bitset_.remove(doc_id);
}

Result<DocIdIteratorPtr> BitsetIndex::search(const Query& query,
                                             const BitsetSnapshot& snapshot) const {
  // Terms follow the same rule as write, so a term of 2 finds the documents stored as false. Match
  // text must be exactly "true" or "false". Other query types and other kinds of term leave this
  // empty and end in the invalid-request error.
  std::optional<bool> which;
  if (const auto* term = std::get_if<TermQuery>(&query.as_variant())) {
    const Term& value = term->value;
    if (const bool* b = value.if_boolean())
      which = *b;
    else if (const auto* i = value.if_integer())
      which = *i == 1;
    else if (const double* d = value.if_double())
      which = *d == 1.0;
    else if (const auto* s = value.if_string())
      which = bitmap_of_text(*s);
  } else if (const auto* match = std::get_if<MatchQuery>(&query.as_variant())) {
    which = bitmap_of_text(match->query);
  }
  if (!which) return std::unexpected(invalid_request());
  return bitset_doc_ids(*which ? snapshot.true_bitset : snapshot.false_bitset);
}

// Each file is replaced atomically, but the pair is not: if the second write fails, the true file
// is new and the false file still old. The bitmaps in memory stay as they are, so flush can be
// called again after an error.
Result<void> BitsetIndex::flush() {
  if (auto r = fs_.write_file_atomically(field_dir_ / kTrueBitsetFile,
                                         roaring_serialize(ids_of(true_bitset_)));
      !r)
    return r;
  return fs_.write_file_atomically(field_dir_ / kFalseBitsetFile,
                                   roaring_serialize(ids_of(false_bitset_)));
}

}  // namespace vimo::engine
