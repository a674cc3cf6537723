/*
 * Finds an already written node equal to a new one, so that the builder can reuse its address. The
 * hash picks a bucket, and a full comparison within it decides. On a miss the node is copied into
 * a cell whose address the caller fills in after writing. Eviction only costs a duplicate node
 * later, never a wrong match.
 */
#include "lib/transducer/src/raw/registry.h"

#include <utility>

namespace vimo::transducer {

namespace {
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
}  // namespace

NodeRegistry::NodeRegistry(std::size_t buckets, std::size_t cells_per_bucket)
    : buckets_(buckets),
      cells_per_bucket_(cells_per_bucket),
      chunks_((buckets + kChunkBuckets - 1) / kChunkBuckets) {}

NodeRegistry::Cell* NodeRegistry::bucket(std::size_t index) {
  std::unique_ptr<Cell[]>& chunk = chunks_[index / kChunkBuckets];
  if (!chunk) chunk = std::make_unique<Cell[]>(kChunkBuckets * cells_per_bucket_);
  return &chunk[(index % kChunkBuckets) * cells_per_bucket_];
}

std::uint64_t NodeRegistry::hash(const BuilderNode& node) {
  std::uint64_t h = kFnvOffset;
  h = (h ^ (node.is_final ? 1u : 0u)) * kFnvPrime;
  h = (h ^ node.final_output) * kFnvPrime;
  for (const Transition& t : node.transitions) {
    h = (h ^ t.input) * kFnvPrime;
    h = (h ^ t.output) * kFnvPrime;
    h = (h ^ t.target) * kFnvPrime;
  }
  return h;
}

NodeRegistry::Lookup NodeRegistry::entry(const BuilderNode& node) {
  Cell* bucket = this->bucket(hash(node) % buckets_);
  // Most recently used first: a hit moves to the front, a miss takes the last cell's place.
  for (std::size_t i = 0; i < cells_per_bucket_; ++i) {
    // A cell claimed by a miss holds its node before it has an address, so the address is tested
    // as well.
    if (bucket[i].address != kNoAddress && bucket[i].node == node) {
      for (std::size_t k = i; k > 0; --k) std::swap(bucket[k], bucket[k - 1]);
      return {true, bucket[0].address, nullptr};
    }
  }
  Cell& last = bucket[cells_per_bucket_ - 1];
  last.node.is_final = node.is_final;
  last.node.final_output = node.final_output;
  // assign can reuse the storage of the evicted node's vector.
  last.node.transitions.assign(node.transitions.begin(), node.transitions.end());
  last.address = kNoAddress;
  for (std::size_t k = cells_per_bucket_ - 1; k > 0; --k) std::swap(bucket[k], bucket[k - 1]);
  return {false, kNoAddress, &bucket[0]};
}

}  // namespace vimo::transducer
