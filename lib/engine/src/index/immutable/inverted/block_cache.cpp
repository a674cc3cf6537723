/*
 * Finds a block under one mutex, joins a load already running for its key, or runs the loader with
 * the mutex released so other keys stay available. entries_ and recency_ change together, each
 * entry holding its own list position.
 */
#include "lib/engine/src/index/immutable/inverted/block_cache.h"

namespace vimo::engine {

Result<SharedBlock> BlockCache::get_with(std::uint64_t key, const Loader& load) {
  std::unique_lock lock(mutex_);
  {
    if (auto it = entries_.find(key); it != entries_.end()) {
      recency_.splice(recency_.begin(), recency_, it->second.recency);
      return it->second.block;
    }
    auto flight = in_flight_.find(key);
    if (flight != in_flight_.end()) {
      // Another caller is loading this block: wait for its result and share it.
      std::shared_ptr<InFlight> waiting = flight->second;
      // The local shared_ptr keeps the InFlight alive after the loading thread erases it from the
      // map.
      loaded_.wait(lock, [&] { return waiting->done; });
      return *waiting->result;
    }
  }
  auto flight = std::make_shared<InFlight>();
  in_flight_.emplace(key, flight);
  ++loads_;
  lock.unlock();

  Result<SharedBlock> loaded = load();
  if (!loaded) {
    loaded =
        std::unexpected(Error::object(std::make_shared<const Error>(std::move(loaded).error())));
  }

  lock.lock();
  // Leaving in_flight_ and entering entries_ happen under one lock hold; otherwise a caller in
  // between would find neither and load the block again.
  in_flight_.erase(key);
  if (loaded) {
    const std::size_t bytes = (*loaded)->memory_size();
    recency_.push_front(key);
    entries_.emplace(key, Entry{*loaded, bytes, recency_.begin()});
    bytes_ += bytes;
    while (bytes_ > budget_ && entries_.size() > 1) {
      const auto oldest = entries_.find(recency_.back());
      bytes_ -= oldest->second.bytes;
      entries_.erase(oldest);
      recency_.pop_back();
    }
  }
  flight->result = loaded;
  flight->done = true;
  loaded_.notify_all();
  return loaded;
}

std::size_t BlockCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t BlockCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::uint64_t BlockCache::loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

}  // namespace vimo::engine
