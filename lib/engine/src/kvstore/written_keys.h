// WrittenKeys: the keys a KVStore wrote since it opened, with every version of each.
//
// Kept compact, with nothing allocated per key or per version: a key's bytes lie once in
// chunks of key bytes, a key takes 16 bytes (where its bytes lie, their length, its newest
// version), a version 32 bytes (its number, value offset, entry position, delete flag, the
// key's older version), and an open-addressing table (linear probing, at most half full)
// holds 8 bytes a slot: the key's id and 32 bits of its hash, so keys are compared in place.
// Keys, versions and key bytes grow by fixed-size chunks that never move, so growing copies
// nothing and never holds the old storage beside the new.
//
// Versions are appended in the order their numbers rise. roll_back takes back everything
// added since a mark (a batch discarded), newest first, which leaves the table exactly as it
// was: linear probing with keys taken out in the reverse of their insertion is the table of
// the keys left (a rehash inserts them in id order, which keeps that true).
//
// Threads: const members may run concurrently with each other; the others need exclusive access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vimo::engine {

// The hash of a key in the store's tables (64-bit multiply-xorshift over the key's words).
std::uint64_t kv_key_hash(std::string_view key);

class WrittenKeys {
 public:
  struct Version {
    std::uint64_t version = 0;
    std::uint64_t offset = 0;    // of the value record (puts)
    std::uint64_t position = 0;  // of the key entry in meta.bin, below 2^48
    bool is_delete = false;
  };
  struct Mark {
    std::size_t keys = 0;
    std::size_t versions = 0;
    std::size_t byte_chunks = 0;
    std::size_t last_chunk_used = 0;
  };

  // The id of `key`, if a version of it was added.
  std::optional<std::uint32_t> find(std::string_view key) const;
  // The same for a key whose kv_key_hash is `hash`.
  std::optional<std::uint32_t> find(std::string_view key, std::uint64_t hash) const;
  // Adds `version` (numbered above every one added before) to `key`.
  void add(std::string_view key, const Version& version);
  // The newest version of key `id` numbered at or below `at` (the newest of all without).
  std::optional<Version> visible(std::uint32_t id, std::optional<std::uint64_t> at) const;
  std::string_view key(std::uint32_t id) const;
  std::size_t key_count() const { return keys_size_; }
  std::size_t version_count() const { return versions_size_; }
  // Calls `fn(position, key)` for every version, in the order they were added: the key
  // entries the store appended since these keys began, from memory.
  template <class Fn>
  void for_each_version(Fn&& fn) const {
    for (std::size_t i = 0; i < versions_size_; ++i) {
      const Entry& entry = versions_[i];
      const Key& key = keys_[entry.key];
      fn(entry.position & ~kDeleteBit, std::string_view(key.bytes, key.size));
    }
  }

  // Sizes the table for `keys` keys at the first add (what keys written again after a
  // compaction will likely number), so that it is not rebuilt at each doubling on the way.
  void expect_keys(std::size_t keys) { expected_keys_ = keys; }
  std::size_t slot_count() const { return slots_.size(); }

  Mark mark() const;
  // Takes back every version and key added since `mark`.
  void roll_back(const Mark& mark);

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  static constexpr std::size_t kChunkShift = 11;  // 2048 items a chunk
  static constexpr std::size_t kChunkItems = std::size_t{1} << kChunkShift;
  static constexpr std::size_t kByteChunk = std::size_t{64} << 10;
  static constexpr std::uint64_t kDeleteBit = std::uint64_t{1} << 63;

  struct Key {
    const char* bytes;
    std::uint32_t size;
    std::uint32_t newest;  // index of its newest version
  };
  struct Entry {
    std::uint64_t version;
    std::uint64_t offset;
    std::uint64_t position;  // with kDeleteBit for a delete
    std::uint32_t key;
    std::uint32_t older;  // index of the key's version before, or kNone
  };
  template <typename T>
  struct Chunked {
    std::vector<std::unique_ptr<T[]>> chunks;
    T& operator[](std::size_t i) { return chunks[i >> kChunkShift][i & (kChunkItems - 1)]; }
    const T& operator[](std::size_t i) const {
      return chunks[i >> kChunkShift][i & (kChunkItems - 1)];
    }
    void ensure(std::size_t size) {
      while (chunks.size() * kChunkItems < size)
        chunks.push_back(std::make_unique<T[]>(kChunkItems));
    }
  };

  static Version to_version(const Entry& entry);
  std::size_t slot_of(std::uint32_t id) const;
  void insert_slot(std::uint32_t id, std::uint64_t hash);
  void rehash(std::size_t capacity);
  const char* store_bytes(std::string_view key);

  Chunked<Key> keys_;
  std::size_t keys_size_ = 0;
  Chunked<Entry> versions_;
  std::size_t versions_size_ = 0;
  struct ByteChunk {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  std::vector<ByteChunk> byte_chunks_;
  std::vector<std::uint64_t> slots_;  // (hash >> 32) << 32 | (id + 1); 0 is free
  std::size_t expected_keys_ = 0;
};

}  // namespace vimo::engine
