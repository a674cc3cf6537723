// KVStoreSnapshot: a point in a key-value store's history, handed out by KVStore::snapshot.
//
// A plain value, copied freely. A read through it sees, for every key, the newest value
// written at or before `version`. Only the store that handed it out accepts it.
#pragma once

#include <cstdint>
#include <string>

namespace vimo::engine {

struct KVStoreSnapshot {
  std::uint32_t id = 0;
  std::uint64_t version = 0;

  // "KVStoreSnapshot { id: 7, version: 41 }"
  std::string debug_string() const {
    return "KVStoreSnapshot { id: " + std::to_string(id) + ", version: " + std::to_string(version) +
           " }";
  }
  friend bool operator==(const KVStoreSnapshot&, const KVStoreSnapshot&) = default;
};

}  // namespace vimo::engine
