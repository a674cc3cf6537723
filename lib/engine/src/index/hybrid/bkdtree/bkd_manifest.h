// BkdManifest: the `.manifest` file of a numeric field directory.
//
// One compact JSON object with seven members in this order: dimensions, leaf_capacity,
// block_capacity, tree_number (how many flushed trees the field has: `_1` to `_<n>`),
// type_size, type_id and type_name. The file is replaced atomically, and the new text is
// padded with zero bytes up to the old file's length, so the file never shrinks; the
// reader ignores trailing zero bytes. The manifest is the commit point of a flush: tree
// directories numbered above tree_number are leftovers of a flush that did not finish.
// Pure values and functions; any thread may call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/engine/src/error/error.h"
#include "lib/engine/src/index/mutable/bkd_tree/bkd_key.h"
#include "lib/engine/src/kvstore/file_system.h"

namespace vimo::engine {

inline constexpr std::string_view kBkdManifestFileName = ".manifest";
inline constexpr std::uint64_t kBkdFieldDimensions = 1;
inline constexpr std::uint64_t kBkdFieldLeafCapacity = 512;
inline constexpr std::uint64_t kBkdFieldBlockCapacity = 65535;

struct BkdManifest {
  std::uint64_t dimensions = kBkdFieldDimensions;
  std::uint64_t leaf_capacity = kBkdFieldLeafCapacity;
  std::uint64_t block_capacity = kBkdFieldBlockCapacity;
  std::uint32_t tree_number = 0;
  std::uint32_t type_size = 0;
  std::string type_id;
  std::string type_name;

  friend bool operator==(const BkdManifest&, const BkdManifest&) = default;
};

// "TypeId(0x<32 lower-case hex digits>)": a fixed identifier per key type.
std::string bkd_type_id(std::string_view type_name);

// The manifest of a new field index of key type T.
template <BkdKey T>
BkdManifest bkd_new_manifest() {
  BkdManifest m;
  m.type_size = BkdKeyTraits<T>::type_size;
  m.type_name = std::string(BkdKeyTraits<T>::type_name);
  m.type_id = bkd_type_id(BkdKeyTraits<T>::type_name);
  return m;
}

// The compact JSON text.
std::string bkd_manifest_json(const BkdManifest& manifest);

// Reads a manifest file's bytes (trailing zero bytes ignored). SerdeJsonError when the text
// is no JSON; DataCorrupted when a member is missing or of the wrong type.
Result<BkdManifest> bkd_parse_manifest(std::string_view bytes);

// Replaces the file at `path` atomically with the manifest's text, padded with zero bytes
// to the old file's length.
Result<void> bkd_write_manifest(FileSystem& fs, const std::filesystem::path& path,
                                const BkdManifest& manifest);

// The manifest at `path`, none when the file does not exist.
Result<std::optional<BkdManifest>> bkd_read_manifest(FileSystem& fs,
                                                     const std::filesystem::path& path);

}  // namespace vimo::engine
