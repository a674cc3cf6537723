// The builder's registry of written nodes: a fixed table of buckets with two cells each,
// most recently used first, through which identical nodes are written once.
//
// Owned by one `FstBuilder`; not thread-safe. Memory is bounded by the cell count.
#pragma once

#include <cstddef>
#include <cstdint>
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
  std::size_t buckets_;
  std::size_t cells_per_bucket_;
  std::vector<Cell> cells_;
};

}  // namespace vimo::transducer
