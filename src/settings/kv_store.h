// KvStore: the desktop shell's JSON key-value stores. A store has a name (such as
// "vimo_tauri_store") and maps text keys to JSON values; `KvStores` opens (loads or creates)
// stores by name and hands out one shared store object per name, so every user of a name
// sees the same contents.
//
// Implementations: FileKvStores (one JSON object file per store, file_kv_store.h) and
// MemoryKvStores (for tests, memory_kv_store.h). Every member of both interfaces may be
// called from any thread; a store serialises its own accesses. Calls are short and
// synchronous (a write saves the store's file before it returns).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json/value.h"

namespace vimo::settings {

// A store that cannot be opened, or a change that cannot be saved.
struct KvStoreError {
  std::string store;    // the store's name
  std::string message;  // what failed, e.g. "cannot write /x/y.tmp: No space left on device"

  std::string to_string() const { return message; }
};

template <class T>
using KvResult = std::expected<T, KvStoreError>;

class KvStore {
 public:
  virtual ~KvStore() = default;

  virtual const std::string& name() const = 0;
  virtual bool has(std::string_view key) const = 0;
  virtual std::optional<json::Value> get(std::string_view key) const = 0;
  // Every entry, in stored order (a copy).
  virtual json::Object entries() const = 0;
  // Sets `key` and saves the store. When saving fails the failure is returned and the
  // store keeps its old contents, in memory as on disk.
  virtual KvResult<void> set(std::string_view key, json::Value value) = 0;
  // Removes `key` and saves; true when it was there. Same saving rule as `set`.
  virtual KvResult<bool> remove(std::string_view key) = 0;
};

class KvStores {
 public:
  virtual ~KvStores() = default;
  // The store named `name`, loaded on first use (or created empty). A name must be a plain
  // file name: not empty, no '/', no NUL, not "." or "..".
  virtual KvResult<std::shared_ptr<KvStore>> open(std::string_view name) = 0;
};

// Whether `name` may name a store (see KvStores::open).
bool is_valid_store_name(std::string_view name);

}  // namespace vimo::settings
