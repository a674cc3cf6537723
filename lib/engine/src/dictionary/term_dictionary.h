// TermDictionary: the engine's face of the term-dictionary transducer: a segment's map from
// term bytes to term id, written once into a file and then read in place.
//
// Writing streams the image into an engine File (so the in-memory and fault-injecting file
// systems work too) and syncs it. Opening maps the file read-only when it lives on the real
// file system and reads it into memory otherwise; either way the image's checksum is
// verified once at open, so a damaged dictionary is refused with FstError instead of
// handing out wrong term ids later. Transducer failures become the engine's errors (a
// fault: FstError; an I/O failure: IOError).
//
// An opened dictionary is immutable and may be shared by threads; writers belong to one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/engine/src/error/error.h"
#include "lib/engine/src/kvstore/file_system.h"
#include "lib/transducer/transducer.h"

namespace vimo::engine {

class TermDictionary {
 public:
  // Reads `path` (mapped on the real file system) and verifies the image.
  static Result<TermDictionary> open(FileSystem& fs, const std::filesystem::path& path);
  // Over an image held in memory (tests, small dictionaries); verified like a file.
  static Result<TermDictionary> from_bytes(std::vector<std::uint8_t> bytes);

  // fst_get: the term's value, none when absent.
  Result<std::optional<std::uint64_t>> get(std::string_view term) const;

  // Visits, in ascending byte order, every term between the bounds that `automaton`
  // accepts; the visitor's first error ends the walk and is returned.
  using Visitor = std::function<Result<void>(std::string_view term, std::uint64_t value)>;
  Result<void> for_each(const transducer::Automaton& automaton, const Visitor& visit,
                        transducer::StreamBound lower = {},
                        transducer::StreamBound upper = {}) const;

  // The value of the smallest term at or above `key` in byte order, none when every term
  // lies below it (an O(key length) descent, no walk).
  Result<std::optional<std::uint64_t>> first_value_from(std::string_view key) const;

  // True when the k-th term in byte order has the value k, for every term (one walk over the
  // whole dictionary).
  Result<bool> values_are_ranks() const;

  // fst_stream_collect_strings over the whole dictionary; FstError (KeyNotUtf8) on the
  // first term that is not UTF-8.
  Result<std::vector<std::pair<std::string, std::uint64_t>>> collect_strings() const;

  std::uint64_t size() const { return image_.len(); }
  const transducer::FstImage& image() const { return image_; }

 private:
  explicit TermDictionary(transducer::FstImage image) : image_(std::move(image)) {}

  transducer::FstImage image_;
};

// Writes the map of `terms` (strictly ascending bytes) to their values into `path`,
// replacing what was there, and syncs the file. FstError for keys out of order, IOError
// when the file cannot be written.
Result<void> write_term_dictionary(
    FileSystem& fs, const std::filesystem::path& path,
    const std::vector<std::pair<std::string_view, std::uint64_t>>& terms);
// The same for `count` terms given one at a time by `term(i)`, i ascending from 0 (a writer
// that keeps its terms in its own form need not list them).
Result<void> write_term_dictionary(
    FileSystem& fs, const std::filesystem::path& path, std::size_t count,
    const std::function<std::pair<std::string_view, std::uint64_t>(std::size_t)>& term);

}  // namespace vimo::engine
