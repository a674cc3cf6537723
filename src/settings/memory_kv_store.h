// MemoryKvStores: key-value stores that live only in memory, for tests and for a program
// run that must leave no files. Same contract as KvStores (kv_store.h); any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "src/settings/kv_store.h"

namespace vimo::settings {

class MemoryKvStores : public KvStores {
 public:
  KvResult<std::shared_ptr<KvStore>> open(std::string_view name) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<KvStore>, std::less<>> stores_;
};

// A store held in memory; `save` is called under the store's lock with the changed
// contents, which replace the held ones only when it succeeds (FileKvStores writes its
// file there). The base for both implementations.
class MemoryKvStore : public KvStore {
 public:
  explicit MemoryKvStore(std::string name, json::Object contents = {})
      : name_(std::move(name)), contents_(std::move(contents)) {}

  const std::string& name() const override { return name_; }
  bool has(std::string_view key) const override;
  std::optional<json::Value> get(std::string_view key) const override;
  json::Object entries() const override;
  KvResult<void> set(std::string_view key, json::Value value) override;
  KvResult<bool> remove(std::string_view key) override;

 protected:
  // REQUIRES: the store's lock is held. Persists `contents`; on failure nothing may
  // have changed on disk.
  virtual KvResult<void> save(const json::Object& contents) {
    (void)contents;
    return {};
  }

 private:
  std::string name_;
  mutable std::mutex mutex_;
  json::Object contents_;
};

}  // namespace vimo::settings
