/*
 * Turns a BkdManifest into JSON text and back, and moves that text to and from a file through a
 * FileSystem. Writing serializes first, then measures the old file to decide on padding, and ends
 * with one atomic replacement. Reading checks that the file exists and its size before loading it,
 * then strips the padding and looks up each member by name. Failures travel as Result values, and
 * the first one ends the operation.
 */
#include "lib/engine/src/index/hybrid/bkdtree/bkd_manifest.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "lib/json/reader.h"
#include "lib/json/value.h"
#include "lib/json/writer.h"

namespace vimo::engine {
namespace {

// A manifest is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

// 128-bit FNV-1a of the type name: fixed and distinct for the ten names.
std::pair<std::uint64_t, std::uint64_t> fnv1a_128(std::string_view text) {
  // C++ has no 128-bit integer literals, so the starting value and the prime are each put together
  // from two parts.
  unsigned __int128 hash =
      (static_cast<unsigned __int128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  const unsigned __int128 prime = (static_cast<unsigned __int128>(1) << 88) | 0x13bULL;
  // Reading the bytes as unsigned char keeps those above 0x7f from being sign-extended before the
  // XOR.
  for (unsigned char c : text) {
    // XOR comes before the multiplication in FNV-1a, and the product wraps modulo 2^128 by design.
    // Any change here alters the type_id values, which are stored in manifests.
    hash ^= c;
    hash *= prime;
  }
  return {static_cast<std::uint64_t>(hash >> 64), static_cast<std::uint64_t>(hash)};
}

// One message serves both an absent member and an unusable one, for example "bkd manifest:
// `type_id` is missing or invalid".
Error missing(std::string_view key) {
  return Error::data_corrupted(fmt::format("bkd manifest: `{}` is missing or invalid", key));
}

Result<std::uint64_t> read_u64(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v) return std::unexpected(missing(key));
  auto n = v->as_u64();
  if (!n) return std::unexpected(missing(key));
  return *n;
}

Result<std::uint32_t> read_u32(const json::Object& object, std::string_view key) {
  auto n = read_u64(object, key);
  if (!n) return std::unexpected(std::move(n).error());
  // The range check must precede the cast: 4294967296 would otherwise be narrowed to 0, and a
  // tree_number of 0 means that no tree has been flushed.
  if (*n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(missing(key));
  return static_cast<std::uint32_t>(*n);
}

Result<std::string> read_string(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v || !v->is_string()) return std::unexpected(missing(key));
  return v->as_string();
}

}  // namespace

std::string bkd_type_id(std::string_view type_name) {
  auto [high, low] = fnv1a_128(type_name);
  // Each half is zero-padded to 16 digits, so a high half of 1 prints as 0000000000000001 and the
  // identifier keeps its 32 digits.
  return fmt::format("TypeId(0x{:016x}{:016x})", high, low);
}

std::string bkd_manifest_json(const BkdManifest& m) {
  json::Object object;
  object.insert_or_assign("dimensions", json::Value(m.dimensions));
  object.insert_or_assign("leaf_capacity", json::Value(m.leaf_capacity));
  object.insert_or_assign("block_capacity", json::Value(m.block_capacity));
  object.insert_or_assign("tree_number", json::Value(m.tree_number));
  object.insert_or_assign("type_size", json::Value(m.type_size));
  object.insert_or_assign("type_id", json::Value(m.type_id));
  object.insert_or_assign("type_name", json::Value(m.type_name));
  return json::to_compact(json::Value(std::move(object)));
}

Result<BkdManifest> bkd_parse_manifest(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  // The padding is gone by now; a file of nothing but zero bytes reaches the parser as empty text.
  auto parsed = json::parse(bytes);
  if (!parsed) return std::unexpected(Error::json(parsed.error().to_string()));
  const json::Object* object = parsed->if_object();
  if (!object) return std::unexpected(Error::data_corrupted("bkd manifest: not a JSON object"));
  BkdManifest m;
  // Only the seven known names are looked up, so extra members are ignored. When several members
  // are bad, the error names the first in this order.
  auto dimensions = read_u64(*object, "dimensions");
  if (!dimensions) return std::unexpected(std::move(dimensions).error());
  auto leaf_capacity = read_u64(*object, "leaf_capacity");
  if (!leaf_capacity) return std::unexpected(std::move(leaf_capacity).error());
  auto block_capacity = read_u64(*object, "block_capacity");
  if (!block_capacity) return std::unexpected(std::move(block_capacity).error());
  auto tree_number = read_u32(*object, "tree_number");
  if (!tree_number) return std::unexpected(std::move(tree_number).error());
  auto type_size = read_u32(*object, "type_size");
  if (!type_size) return std::unexpected(std::move(type_size).error());
  auto type_id = read_string(*object, "type_id");
  if (!type_id) return std::unexpected(std::move(type_id).error());
  auto type_name = read_string(*object, "type_name");
  if (!type_name) return std::unexpected(std::move(type_name).error());
  // Nothing is stored in the manifest until all seven reads have succeeded.
  m.dimensions = *dimensions;
  m.leaf_capacity = *leaf_capacity;
  m.block_capacity = *block_capacity;
  m.tree_number = *tree_number;
  m.type_size = *type_size;
  m.type_id = std::move(*type_id);
  m.type_name = std::move(*type_name);
  return m;
}

Result<std::optional<BkdManifest>> bkd_read_manifest(FileSystem& fs,
                                                     const std::filesystem::path& path) {
  auto found = fs.exists(path);
  if (!found) return std::unexpected(std::move(found).error());
  // A missing file counts as success with an empty optional, which lets callers tell a field
  // without a manifest from one whose manifest can't be read.
  if (!*found) return std::optional<BkdManifest>();
  auto file = fs.open(path);
  if (!file) return std::unexpected(std::move(file).error());
  auto size = (*file)->size();
  if (!size) return std::unexpected(std::move(size).error());
  // Checked before the buffer is allocated, so a huge file costs no memory. A size of exactly
  // 1048576 bytes still passes.
  if (*size > kMaxManifestBytes) {
    return std::unexpected(Error::data_corrupted("bkd manifest: file is too large"));
  }
  // The string needs its full length beforehand, because the read below is given no separate byte
  // count.
  std::string bytes(static_cast<std::size_t>(*size), '\0');
  if (auto read = (*file)->read_exact_at(0, bytes); !read) {
    return std::unexpected(std::move(read).error());
  }
  auto manifest = bkd_parse_manifest(bytes);
  if (!manifest) return std::unexpected(std::move(manifest).error());
  return std::optional<BkdManifest>(std::move(*manifest));
}

Result<void> bkd_write_manifest(FileSystem& fs, const std::filesystem::path& path,
                                const BkdManifest& manifest) {
  std::string text = bkd_manifest_json(manifest);
  auto found = fs.exists(path);
  if (!found) return std::unexpected(std::move(found).error());
  if (*found) {
    auto file = fs.open(path);
    if (!file) return std::unexpected(std::move(file).error());
    auto size = (*file)->size();
    if (!size) return std::unexpected(std::move(size).error());
    // With an old file of 250 bytes and a new text of 240, ten zero bytes are added; a longer new
    // text is written unchanged. An old file above the limit is not matched, since the padded
    // result would be refused by bkd_read_manifest.
    if (*size > text.size() && *size <= kMaxManifestBytes) {
      text.resize(static_cast<std::size_t>(*size), '\0');
    }
  }
  // This is the only write, so an error returned earlier means the replacement was not attempted.
  return fs.write_file_atomically(path, text);
}

}  // namespace vimo::engine
