// ImmutableBkdTree: one flushed BKD tree, read from its directory (index.kdi and
// data_0001.kdd, formats in bkd_serde.h).
//
// `bkd_write_tree_files` publishes a mutable tree as a tree directory: each file is built
// in memory and replaced atomically (written to a temporary name, synced, renamed), the
// data file first, so a crash leaves either the old files or complete new ones. The hybrid
// index's manifest, written afterwards, decides whether the directory counts at all.
//
// `open` reads and checks the header: magic, header length, key width, and that the root
// lies inside its file. `read_node` serves internal-node records through a cache of up to
// 1024 records and checks each record before caching it: child records must lie after
// their parent (records are written in pre-order, so this rules out cycles) and inside
// index.kdi, child leaves inside data_0001.kdd. `read_leaf` decodes a leaf without ever
// reserving more than the file holds. Damage shows as DataCorrupted or IOError, never as a
// crash, a huge allocation or an endless walk.
//
// The tree owns both open files and its cache; dropping it closes the files and leaves the
// directory on disk. Every const function may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "lib/engine/src/error/error.h"
#include "lib/engine/src/index/immutable/bkd_tree/bkd_serde.h"
#include "lib/engine/src/index/immutable/bkd_tree/internal/buffered_file_reader.h"
#include "lib/engine/src/index/immutable/bkd_tree/internal/node_cache.h"
#include "lib/engine/src/kvstore/file_system.h"

namespace vimo::engine {

inline constexpr std::size_t kBkdNodeCacheCapacity = 1024;

// Writes `tree` into `dir` (created when missing) as index.kdi and data_0001.kdd, each
// replacing any file of that name atomically. Returns the header written.
template <BkdKey T>
Result<BkdHeader> bkd_write_tree_files(FileSystem& fs, const std::filesystem::path& dir,
                                       const MutableBkdTree<T>& tree);

template <BkdKey T>
class ImmutableBkdTree {
 public:
  // Opens the tree directory `dir`. Fails with IOError when a file is missing or short,
  // DataCorrupted "bkdtree: invalid magic number" for a wrong magic, and DataCorrupted for a
  // header length below 312, a key width other than sizeof(T), zero dimensions or a root
  // outside its file.
  static Result<std::unique_ptr<ImmutableBkdTree>> open(FileSystem& fs,
                                                        const std::filesystem::path& dir);

  const std::filesystem::path& dir() const { return dir_; }
  const BkdHeader& header() const { return header_; }
  BkdNodeRef root() const { return {header_.root_is_leaf != 0, header_.root_offset}; }
  // How many internal-node records index.kdi can hold at most (bounds a walk).
  std::uint64_t max_node_count() const;

  // The internal-node record at `offset` of index.kdi (bkd_read_node). IOError when fewer
  // than one record's bytes remain there; DataCorrupted when the offset lies in the header
  // or a child offset is impossible. A failed read caches nothing.
  Result<BkdNodeRecord<T>> read_node(std::uint64_t offset) const;

  // The blocks of the leaf at `offset` of data_0001.kdd (bkd_read_leaf), in file order.
  Result<std::vector<BkdBlock<T>>> read_leaf(std::uint64_t offset) const;

  std::size_t cached_node_count() const { return node_cache_.size(); }

 private:
  ImmutableBkdTree(std::filesystem::path dir, BkdHeader header,
                   std::unique_ptr<detail::BufferedFileReader> index,
                   std::unique_ptr<detail::BufferedFileReader> data)
      : dir_(std::move(dir)),
        header_(header),
        index_reader_(std::move(index)),
        data_reader_(std::move(data)),
        node_cache_(kBkdNodeCacheCapacity) {}

  Result<void> check_child(std::uint64_t parent, std::uint8_t is_leaf, std::uint64_t offset) const;

  std::filesystem::path dir_;
  BkdHeader header_;
  std::unique_ptr<detail::BufferedFileReader> index_reader_;
  std::unique_ptr<detail::BufferedFileReader> data_reader_;
  mutable detail::NodeCache<BkdNodeRecord<T>> node_cache_;
};

#define VIMO_IMMUTABLE_BKD_EXTERN(T, ...) extern template class ImmutableBkdTree<T>;
VIMO_BKD_KEY_TYPES(VIMO_IMMUTABLE_BKD_EXTERN)
#undef VIMO_IMMUTABLE_BKD_EXTERN

}  // namespace vimo::engine
