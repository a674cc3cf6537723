/*
 * Keeps a map of shared source handles behind a reader-writer lock: registering and removing take
 * it exclusively, lookups and snapshots take it shared and copy handles out. A handle copied out
 * keeps its source alive after removal.
 */
#include "src/search/registry.h"

#include <mutex>

#include "lib/common/panic.h"

namespace vimo::search {

void SearchSourceRegistry::register_source(std::shared_ptr<SearchSource> source) {
  if (!source) panic("a registered query source should not be null");
  std::shared_ptr<SearchSource> old;  // released after the lock
  // Held across `get_type`, so a source that called the registry from there would lock a mutex its
  // own thread already holds.
  std::unique_lock lock(mutex_);
  std::string id = source->get_type().id;
  auto& slot = sources_[std::move(id)];
  old = std::exchange(slot, std::move(source));
  lock.unlock();
}

void SearchSourceRegistry::remove_source(std::string_view id) {
  // Outlives the lock, so a source's destructor, if this was its last handle, runs unlocked.
  std::shared_ptr<SearchSource> old;
  std::unique_lock lock(mutex_);
  if (auto it = sources_.find(std::string(id)); it != sources_.end()) {
    old = std::move(it->second);
    sources_.erase(it);
  }
  lock.unlock();
}

std::shared_ptr<SearchSource> SearchSourceRegistry::get_source(std::string_view id) const {
  std::shared_lock lock(mutex_);
  auto it = sources_.find(std::string(id));
  return it == sources_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<SearchSource>> SearchSourceRegistry::get_sources() const {
  std::shared_lock lock(mutex_);
  std::vector<std::shared_ptr<SearchSource>> list;
  list.reserve(sources_.size());
  for (const auto& [id, source] : sources_) list.push_back(source);
  return list;
}

}  // namespace vimo::search
