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

KvResult<void> MemoryKvStore::set(std::string_view key, json::Value value) {
  std::lock_guard lock(mutex_);
  contents_.insert_or_assign(std::string(key), std::move(value));
  return save(contents_);
}

KvResult<bool> MemoryKvStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (!contents_.erase(key)) return false;
  auto saved = save(contents_);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return true;
}

}  // namespace vimo::settings
