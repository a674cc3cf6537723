// BlockCache: a segment's bounded cache of decoded posting blocks, used as get-or-load.
//
// The cached blocks of a segment hold at most `budget` bytes (PostingBlock::memory_size;
// 32 MiB for a segment, enough for the postings a launcher's queries keep returning to);
// beyond that the least recently used blocks are dropped, though the block just loaded always
// stays. A dropped block lives on while an iterator holds its handle. The
// loader for a key runs at most once at a time: callers that ask for the same key meanwhile
// wait for it and share its result. A failed load is not cached; the loader's error reaches
// its caller and every waiter as the engine error `Object` sharing that error.
//
// Thread-safe: any number of threads may call get_with at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "lib/engine/src/error/error.h"
#include "lib/engine/src/index/immutable/inverted/block.h"

namespace vimo::engine {

using SharedBlock = std::shared_ptr<const PostingBlock>;

// BlockKey: term id in bits 0..31, posting-segment key in 32..47, block key in 48..55.
inline std::uint64_t block_cache_key(std::uint32_t term_id, std::uint16_t segment_key,
                                     std::uint8_t block_key) {
  return std::uint64_t{term_id} | (std::uint64_t{segment_key} << 32) |
         (std::uint64_t{block_key} << 48);
}

class BlockCache {
 public:
  static constexpr std::size_t kSegmentBudget = std::size_t{32} << 20;

  explicit BlockCache(std::size_t budget = kSegmentBudget) : budget_(budget) {}
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  using Loader = std::function<Result<SharedBlock>()>;
  Result<SharedBlock> get_with(std::uint64_t key, const Loader& load);

  std::size_t size() const;
  // The bytes the cached blocks hold.
  std::size_t bytes() const;
  // How many times a loader ran (successfully or not).
  std::uint64_t loads() const;

 private:
  struct InFlight {
    bool done = false;
    std::optional<Result<SharedBlock>> result;
  };
  struct Entry {
    SharedBlock block;
    std::size_t bytes;
    std::list<std::uint64_t>::iterator recency;
  };

  std::size_t budget_;
  std::size_t bytes_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable loaded_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::list<std::uint64_t> recency_;  // most recent first
  std::unordered_map<std::uint64_t, std::shared_ptr<InFlight>> in_flight_;
  std::uint64_t loads_ = 0;
};

}  // namespace vimo::engine
