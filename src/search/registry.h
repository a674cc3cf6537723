// SearchSourceRegistry: the query sources that are currently searchable, keyed by their id.
// The federated search takes a snapshot before every search; servers and extensions
// register and remove their sources as they come and go.
//
// One registry per program, owned by the core's services (or a test). Any thread (tasks of any
// runtime, the heartbeat's own loop) may call every member. The lock is held only for the
// map operation (and the new source's `get_type` in `register_source`), never while a source
// searches: callers search the handles of a snapshot after the lock is released.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/search/query_source.h"

namespace vimo::search {

class SearchSourceRegistry {
 public:
  // Stores `source` under its `get_type().id`, replacing (and letting go of) an entry with
  // the same id. REQUIRES: source is not null.
  void register_source(std::shared_ptr<SearchSource> source);
  // Removes the entry with that id; an unknown id changes nothing.
  void remove_source(std::string_view id);
  // The source registered under `id`, or null.
  std::shared_ptr<SearchSource> get_source(std::string_view id) const;
  // A snapshot of every registered source, in no particular order. Sources registered or
  // removed afterwards do not change it; a removed source in it stays usable.
  std::vector<std::shared_ptr<SearchSource>> get_sources() const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<SearchSource>> sources_;
};

}  // namespace vimo::search
