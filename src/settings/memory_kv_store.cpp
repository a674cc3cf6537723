/*
 * Holds the store logic that the memory and file versions share: name checking, locked lookups,
 * and changes that take effect only once saved. `MemoryKvStores::open` guards its table with one
 * mutex, and each store guards its contents with another. Reads return copies, so callers never
 * hold a reference into locked data.
 */
#include "src/settings/memory_kv_store.h"

namespace vimo::settings {

bool is_valid_store_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

KvResult<std::shared_ptr<KvStore>> MemoryKvStores::open(std::string_view name) {
  if (!is_valid_store_name(name)) {
    return std::unexpected(KvStoreError{std::string(name), "invalid store name"});
  }
  std::lock_guard lock(mutex_);
  auto it = stores_.find(name);
  if (it == stores_.end()) {
    it = stores_.emplace(std::string(name), std::make_shared<MemoryKvStore>(std::string(name)))
             .first;
  }
  return it->second;
}

bool MemoryKvStore::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return contents_.contains(key);
}

std::optional<json::Value> MemoryKvStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (const json::Value* v = contents_.find(key)) return *v;
  return std::nullopt;
}

json::Object MemoryKvStore::entries() const {
  std::lock_guard lock(mutex_);
  return contents_;
}

// Changes are made to a copy that replaces the contents only once it is saved, so a
// failed save leaves memory as it is on disk.
KvResult<void> MemoryKvStore::set(std::string_view key, json::Value value) {
  std::lock_guard lock(mutex_);
  json::Object changed = contents_;
  changed.insert_or_assign(std::string(key), std::move(value));
  // Saving under the lock keeps writes in the same order as the changes.
  KvResult<void> saved = save(changed);
  if (saved) contents_ = std::move(changed);
  return saved;
}

KvResult<bool> MemoryKvStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  // A missing key returns early, so nothing is saved and a failing disk cannot turn this into an
  // error.
  if (!contents_.contains(key)) return false;
  json::Object changed = contents_;
  changed.erase(key);
  KvResult<void> saved = save(changed);
  if (!saved) return std::unexpected(std::move(saved.error()));
  contents_ = std::move(changed);
  return true;
}

}  // namespace vimo::settings
