// `FstImage`: a term-dictionary image opened in place, with exact lookups.
//
// The image bytes are never copied or modified; the image shares ownership of them (a
// memory map, an owned buffer, or whatever keep-alive the caller passes). Opening reads
// only the header and trailer; nodes are decoded on demand and every offset read from the
// image is checked, so a damaged image yields `InvalidFormat`, never a read outside it.
// An opened image is immutable: any number of threads may use it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/transducer/error.h"
#include "lib/transducer/src/raw/node.h"

namespace vimo::transducer {

class FstImage {
 public:
  // fst_open over bytes kept alive by `keep_alive` (may be empty when the caller
  // guarantees the bytes outlive the image and all its streams).
  static Result<FstImage> open(std::span<const std::uint8_t> bytes,
                               std::shared_ptr<const void> keep_alive = {});
  // fst_open over an owned buffer.
  static Result<FstImage> open(std::vector<std::uint8_t> bytes);
  // Memory-maps `path` read-only and opens it. I/O failures come back as `Io`.
  static Result<FstImage> open_file(const std::filesystem::path& path);

  // Recomputes the checksum: ChecksumMissing for versions below 3, ChecksumMismatch when
  // the stored sum differs. Opening does not do this on its own.
  Result<void> verify_checksum() const;

  std::uint64_t version() const { return version_; }
  std::uint64_t type() const { return type_; }
  std::uint64_t len() const { return key_count_; }
  std::uint64_t root_address() const { return root_; }
  std::optional<std::uint32_t> stored_checksum() const { return checksum_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::size_t size_bytes() const { return bytes_.size(); }

  // fst_node_decode; InvalidFormat when the node does not lie inside the image.
  Result<FstNode> node(std::uint64_t address) const;
  Result<FstNode> root() const { return node(root_); }
  // node() into `node`, without the error: false when the node does not lie inside the
  // image.
  bool node_into(FstNode& node, std::uint64_t address) const {
    return FstNode::decode_into(node, bytes_, nodes_end_, version_, address);
  }

  // fst_get: the key's value, or nothing when it is absent.
  Result<std::optional<std::uint64_t>> get(std::string_view key) const;
  Result<bool> contains(std::string_view key) const;

  // The error a damaged image reports.
  TransducerError corrupt() const {
    return TransducerFault(TransducerFault::InvalidFormat{bytes_.size()});
  }

 private:
  std::shared_ptr<const void> keep_alive_;
  std::span<const std::uint8_t> bytes_;
  std::uint64_t version_ = 0;
  std::uint64_t type_ = 0;
  std::uint64_t key_count_ = 0;
  std::uint64_t root_ = 0;
  std::uint64_t nodes_end_ = 0;  // offset of the trailer
  std::optional<std::uint32_t> checksum_;
};

}  // namespace vimo::transducer
