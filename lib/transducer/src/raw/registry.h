// The builder's registry of written nodes: a fixed table of buckets with two cells each,
// most recently used first, through which identical nodes are written once.
//
// Owned by one `FstBuilder`; not thread-safe. Memory is bounded by the cell count: the
// cells are kept in chunks of some 48 KiB, each allocated when a node first hashes into it,
// so a small dictionary touches a few of them and a large one never needs one large block
// (which the allocator could not take from the free pieces it holds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/transducer/src/raw/node.h"

namespace vimo::transducer {

class NodeRegistry {
 public:
  // A cell holds a copy of a written node and its address; kNoAddress marks it empty.
  struct Cell {
    BuilderNode node;
    std::uint64_t address = kNoAddress;
  };

  // What a lookup found: the address of an identical node, or the cell that must receive
  // the address once the node is written.
  struct Lookup {
    bool found = false;
    std::uint64_t address = kNoAddress;
    Cell* cell = nullptr;  // when !found; valid until the next lookup
  };

  NodeRegistry(std::size_t buckets, std::size_t cells_per_bucket);

  Lookup entry(const BuilderNode& node);

  static std::uint64_t hash(const BuilderNode& node);

 private:
  static constexpr std::size_t kChunkBuckets = 512;

  Cell* bucket(std::size_t index);

  std::size_t buckets_;
  std::size_t cells_per_bucket_;
  std::vector<std::unique_ptr<Cell[]>> chunks_;
};

}  // namespace vimo::transducer
