/*
 * Writes a mutable tree out as two files and reads it back piece by piece. Opening validates
 * index.kdi first, then data_0001.kdd, and finally the root against whichever file holds it. After
 * that a walk calls read_node for internal records and read_leaf for leaves, each starting from an
 * offset that the root or a parent record supplied. Both go through bounds-checked readers, and
 * check_child is the shared test that a stored offset can be followed. Errors travel up unchanged
 * as unexpected values, apart from block decoding errors, which are wrapped.
 */
#include "lib/engine/src/index/immutable/bkd_tree/immutable_bkd_tree.h"

#include <cerrno>
#include <string>
#include <utility>

#include "lib/engine/src/index/immutable/bkd_tree/internal/le_bytes.h"

namespace vimo::engine {
namespace {

namespace fs = std::filesystem;
using detail::BufferedFileReader;

Result<std::unique_ptr<BufferedFileReader>> open_reader(FileSystem& file_system,
                                                        const fs::path& path) {
  // The file system's open creates missing files; a tree file that is missing is an error.
  auto found = file_system.exists(path);
  if (!found) return std::unexpected(std::move(found).error());
  // A plain "no" from the existence check becomes ENOENT, so callers see a missing tree file as an
  // IOError; a failure of the check itself was already passed on above.
  if (!*found) return std::unexpected(Error::io_errno(ENOENT));
  auto file = file_system.open(path);
  if (!file) return std::unexpected(std::move(file).error());
  return BufferedFileReader::open(std::move(*file));
}

std::string decimal(std::uint64_t v) { return std::to_string(v); }

}  // namespace

template <BkdKey T>
Result<BkdHeader> bkd_write_tree_files(FileSystem& fs, const std::filesystem::path& dir,
                                       const MutableBkdTree<T>& tree) {
  // Serializing comes before any file system call, so a tree that cannot be serialized leaves the
  // directory untouched.
  auto image = bkd_serialize_tree(tree);
  if (!image) return std::unexpected(std::move(image).error());
  if (auto made = fs.create_dir_all(dir); !made) return std::unexpected(std::move(made).error());
  // The data file first: an index.kdi that exists is always complete and newer than its data.
  if (auto written = fs.write_file_atomically(dir / kBkdDataFileName, image->data); !written) {
    return std::unexpected(std::move(written).error());
  }
  if (auto written = fs.write_file_atomically(dir / kBkdIndexFileName, image->index); !written) {
    return std::unexpected(std::move(written).error());
  }
  return image->header;
}

template <BkdKey T>
Result<std::unique_ptr<ImmutableBkdTree<T>>> ImmutableBkdTree<T>::open(
    FileSystem& fs, const std::filesystem::path& dir) {
  auto index = open_reader(fs, dir / kBkdIndexFileName);
  if (!index) return std::unexpected(std::move(index).error());
  // A file shorter than these 8 bytes fails here as a read error. Success also proves size() >= 8,
  // which the subtraction in the length check below depends on.
  char prefix[8];
  if (auto read = (*index)->read_exact(0, prefix); !read) {
    return std::unexpected(std::move(read).error());
  }
  if (detail::get_le<std::uint32_t>(prefix, 0) != kBkdIndexMagic) {
    return std::unexpected(Error::data_corrupted("bkdtree: invalid magic number"));
  }
  // Held in 64 bits so that adding kBkdHeaderStart below cannot wrap for lengths near the 32-bit
  // maximum.
  const std::uint64_t length = detail::get_le<std::uint32_t>(prefix, 4);
  if (length < kBkdHeaderLength) {
    return std::unexpected(Error::data_corrupted("bkdtree: header length " + decimal(length) +
                                                 " is below " + decimal(kBkdHeaderLength)));
  }
  if (length > (*index)->size() - kBkdHeaderStart) {
    return std::unexpected(detail::unexpected_eof());
  }
  // Only the first kBkdHeaderLength bytes are decoded. A longer header is accepted and its extra
  // bytes are ignored, but they still count when the root record's lowest offset is worked out
  // below.
  char header_bytes[kBkdHeaderLength];
  if (auto read = (*index)->read_exact(kBkdHeaderStart, header_bytes); !read) {
    return std::unexpected(std::move(read).error());
  }
  const BkdHeader header = bkd_decode_header(header_bytes);
  if (header.type_size != sizeof(T)) {
    return std::unexpected(Error::data_corrupted("bkdtree: key width " + decimal(header.type_size) +
                                                 " does not match the field's " +
                                                 decimal(sizeof(T))));
  }
  if (header.dimensions == 0) {
    return std::unexpected(Error::data_corrupted("bkdtree: tree has zero dimensions"));
  }
  auto data = open_reader(fs, dir / kBkdDataFileName);
  if (!data) return std::unexpected(std::move(data).error());

  // Built before the root is checked because check_child needs both readers in place. If the check
  // fails, the unique_ptr destroys the tree and its readers.
  std::unique_ptr<ImmutableBkdTree> tree(
      new ImmutableBkdTree(dir, header, std::move(*index), std::move(*data)));
  if (header.root_is_leaf != 0) {
    // The parent argument is unused for leaves, so 0 is only a filler.
    if (auto ok = tree->check_child(0, 1, header.root_offset); !ok) {
      return std::unexpected(std::move(ok).error());
    }
  } else if (header.root_offset < kBkdHeaderStart + length ||
             bkd_node_record_size<T>() > tree->index_reader_->size() ||
             header.root_offset > tree->index_reader_->size() - bkd_node_record_size<T>()) {
    return std::unexpected(Error::data_corrupted(
        "bkdtree: root record offset " + decimal(header.root_offset) + " lies outside index.kdi"));
  }
  return tree;
}

template <BkdKey T>
std::uint64_t ImmutableBkdTree<T>::max_node_count() const {
  // Rounds down to whole records: a 400-byte index with 32-byte records gives (400 - 320) / 32 =
  // 2. The early 0 keeps the unsigned subtraction from wrapping.
  const std::uint64_t size = index_reader_->size();
  return size <= kBkdRecordsStart ? 0 : (size - kBkdRecordsStart) / bkd_node_record_size<T>();
}

template <BkdKey T>
Result<void> ImmutableBkdTree<T>::check_child(std::uint64_t parent, std::uint8_t is_leaf,
                                              std::uint64_t offset) const {
  // A leaf needs at least its 8-byte prefix inside the data file; its blocks are checked later by
  // read_leaf. Testing size < 8 first keeps size - 8 from wrapping, and offset 0 is valid.
  if (is_leaf != 0) {
    const std::uint64_t size = data_reader_->size();
    if (size < 8 || offset > size - 8) {
      return std::unexpected(Error::data_corrupted("bkdtree: leaf offset " + decimal(offset) +
                                                   " lies outside data_0001.kdd"));
    }
    return {};
  }
  const std::uint64_t size = index_reader_->size();
  // Equality is refused too, since a record naming itself as its child would loop. Offsets
  // therefore rise strictly along every path down.
  if (offset <= parent) {
    return std::unexpected(Error::data_corrupted("bkdtree: child record offset " + decimal(offset) +
                                                 " does not follow its parent " + decimal(parent)));
  }
  // Comparing the remaining bytes instead of offset + record size avoids overflow for huge stored
  // offsets. The offset > size test must come first, or size - offset would wrap.
  if (offset > size || size - offset < bkd_node_record_size<T>()) {
    return std::unexpected(Error::data_corrupted("bkdtree: child record offset " + decimal(offset) +
                                                 " lies outside index.kdi"));
  }
  return {};
}

template <BkdKey T>
Result<BkdNodeRecord<T>> ImmutableBkdTree<T>::read_node(std::uint64_t offset) const {
  // A hit skips every check below, which is sound because a record enters the cache only after
  // both of its children passed check_child.
  if (auto cached = node_cache_.get(offset)) return *cached;
  if (offset < kBkdRecordsStart) {
    return std::unexpected(Error::data_corrupted("bkdtree: node offset " + decimal(offset) +
                                                 " lies inside the header"));
  }
  char bytes[bkd_node_record_size<T>()];
  if (auto read = index_reader_->read_exact(offset, bytes); !read) {
    return std::unexpected(std::move(read).error());
  }
  const BkdNodeRecord<T> record = bkd_decode_node_record<T>(bytes);
  if (auto ok = check_child(offset, record.left_is_leaf, record.left); !ok) {
    return std::unexpected(std::move(ok).error());
  }
  if (auto ok = check_child(offset, record.right_is_leaf, record.right); !ok) {
    return std::unexpected(std::move(ok).error());
  }
  node_cache_.insert(offset, record);
  return record;
}

template <BkdKey T>
Result<std::vector<BkdBlock<T>>> ImmutableBkdTree<T>::read_leaf(std::uint64_t offset) const {
  const detail::BufferedFileReader& reader = *data_reader_;
  char prefix[8];
  if (auto read = reader.read_exact(offset, prefix); !read) {
    return std::unexpected(std::move(read).error());
  }
  if (detail::get_le<std::uint32_t>(prefix, 0) != kBkdLeafMagic) {
    return std::unexpected(Error::data_corrupted("Invalid leaf magic"));
  }
  const std::uint32_t count = detail::get_le<std::uint32_t>(prefix, 4);
  // The count is untrusted input: a false 0xffffffff costs no memory up front, and the loop stops
  // at the first prefix that cannot be read or has the wrong magic.
  std::vector<BkdBlock<T>> blocks;  // grows as blocks arrive, never by the stored count
  std::uint64_t pos = offset + 8;
  std::string body;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (auto read = reader.read_exact(pos, prefix); !read) {
      return std::unexpected(std::move(read).error());
    }
    if (detail::get_le<std::uint32_t>(prefix, 0) != kBkdBlockMagic) {
      return std::unexpected(Error::data_corrupted("Invalid block magic"));
    }
    const std::uint64_t length = detail::get_le<std::uint32_t>(prefix, 4);
    pos += 8;
    // The prefix read at the old position succeeded, so pos <= size() and the subtraction cannot
    // wrap. This must precede the resize, which would otherwise allocate up to 4 GiB on the word
    // of a damaged length.
    if (length > reader.size() - pos) return std::unexpected(detail::unexpected_eof());
    body.resize(length);
    if (auto read = reader.read_exact(pos, body); !read) {
      return std::unexpected(std::move(read).error());
    }
    pos += length;
    auto block = bkd_deserialize_block<T>(body);
    if (!block) return std::unexpected(bkd_block_deserialize_failed(block.error()));
    blocks.push_back(std::move(*block));
  }
  return blocks;
}

#define VIMO_IMMUTABLE_BKD_INSTANTIATE(T, ...)                                     \
  template class ImmutableBkdTree<T>;                                              \
  template Result<BkdHeader> bkd_write_tree_files<T>(FileSystem&, const fs::path&, \
                                                     const MutableBkdTree<T>&);
// Emits the definitions for each listed key type, matching the extern declarations in the header.
// The templates are defined only in this file, so using a type outside the list fails at link
// time.
VIMO_BKD_KEY_TYPES(VIMO_IMMUTABLE_BKD_INSTANTIATE)
#undef VIMO_IMMUTABLE_BKD_INSTANTIATE

}  // namespace vimo::engine
