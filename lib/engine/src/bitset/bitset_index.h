// BitsetIndex: the index of one boolean field: the documents whose value is true and those
// whose value is false, as two Roaring bitmaps, written to `true_bitset` and `false_bitset`
// in the field directory at each flush.
//
// Values map to a bitmap by their kind: a Boolean by its value, an integer by whether it
// equals 1, a float by whether it equals 1.0, a Text "true" or "false" exactly; any other
// text and a Date are refused with StoreError DocumentParsingError. A term query picks a
// bitmap by the same rules (any integer other than 1 and any float other than 1.0 pick the
// false bitmap); a match query by its text "true" or "false". Every hit scores 1.0. Other
// texts and the other leaf kinds fail the search with SearchError InvalidRequest.
//
// Opening reads both files (a missing file is an empty bitmap: a crash may end the first
// flush between the two files; undecodable content: IOError). A flush replaces each file
// atomically (temporary file, sync, rename), so a crash leaves each file either old or new,
// never torn. The two files of one flush are not published together: the store's
// write-ahead log writes the values of unfinished flushes again at the next open, which is
// harmless here (adding an id twice changes nothing).
//
// Threads: write and flush need exclusive access (the store's write lock); snapshot and
// search may run together. A snapshot owns copies of the bitmaps, shared with the iterators
// made from it, so iterators stay valid after the index or the snapshot change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include <roaring/roaring.hh>

#include "lib/engine/src/document/field_type.h"
#include "lib/engine/src/document/field_value.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/kvstore/file_system.h"
#include "lib/engine/src/search/iterator/doc_id_iterator.h"
#include "lib/engine/src/search/query/query.h"

namespace vimo::engine {

// The packaged CRoaring declares its C++ class at global scope.
using RoaringBitmap = ::Roaring;

inline constexpr const char* kTrueBitsetFile = "true_bitset";
inline constexpr const char* kFalseBitsetFile = "false_bitset";

struct BitsetSnapshot {
  std::shared_ptr<const RoaringBitmap> true_bitset;
  std::shared_ptr<const RoaringBitmap> false_bitset;
};

// The ids of `bitmap` ascending, each with score 1.0. The iterator shares the bitmap.
DocIdIteratorPtr bitset_doc_ids(std::shared_ptr<const RoaringBitmap> bitmap);

class BitsetIndex {
 public:
  // Opens the index in `field_dir` (which must exist). `fs` must outlive the index.
  static Result<std::unique_ptr<BitsetIndex>> open(FileSystem& fs, std::filesystem::path field_dir);

  BitsetSnapshot snapshot() const;
  // Adds `doc_id` to the bitmap that `value` selects; `field_type` names the field in errors.
  Result<void> write(std::uint32_t doc_id, const FieldValue& value, FieldType field_type);
  // Takes `doc_id` out of both bitmaps (until the next flush writes them).
  void remove(std::uint32_t doc_id);
  Result<DocIdIteratorPtr> search(const Query& query, const BitsetSnapshot& snapshot) const;
  Result<void> flush();

  const RoaringBitmap& true_bitset() const { return true_bitset_; }
  const RoaringBitmap& false_bitset() const { return false_bitset_; }
  const std::filesystem::path& field_dir() const { return field_dir_; }

 private:
  BitsetIndex(FileSystem& fs, std::filesystem::path field_dir)
      : fs_(fs), field_dir_(std::move(field_dir)) {}

  FileSystem& fs_;
  std::filesystem::path field_dir_;
  RoaringBitmap true_bitset_;
  RoaringBitmap false_bitset_;
};

}  // namespace vimo::engine
