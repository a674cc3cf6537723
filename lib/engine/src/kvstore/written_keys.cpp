/*
 * Adding a key looks it up in the slot table and, on a miss, stores its bytes and gives it the
 * next id; the version is then appended with a link to the key's previous newest one. Reading goes
 * from find, which yields the id, to visible, which walks that chain from newest to oldest. Slots
 * hold ids, not pointers, so the table can be rebuilt from the keys. Marks are plain sizes, so one
 * is valid only until a rollback to an earlier mark.
 */
#include "lib/engine/src/kvstore/written_keys.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vimo::engine {

// A hash of a key for the store's tables: 64-bit multiply-xorshift mixing of the
// key's 8-byte words (keys come from the store's owner, not from an adversary).
std::uint64_t kv_key_hash(std::string_view key) {
  // The length in the seed separates keys whose tails look alike: an empty key and a single zero
  // byte both give tail 0.
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
  const char* p = key.data();
  std::size_t n = key.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  // The last 0-7 bytes, read by fixed-size loads (overlapping when fewer than 8).
  std::uint64_t tail = 0;
  if (n >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    tail = (std::uint64_t{first} << 32) | last;
  } else if (n > 0) {
    // One byte is read three times; for two bytes the picks are 0, 1, 1, and for three 0, 1, 2.
    tail = (std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
           (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
           static_cast<unsigned char>(p[n - 1]);
  }
  h = (h ^ tail) * 0x94D049BB133111EBull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

WrittenKeys::Version WrittenKeys::to_version(const Entry& entry) {
  return Version{entry.version, entry.offset, entry.position & ~kDeleteBit,
                 (entry.position & kDeleteBit) != 0};
}

std::optional<std::uint32_t> WrittenKeys::find(std::string_view key) const {
  if (slots_.empty()) return std::nullopt;
  return find(key, kv_key_hash(key));
}

std::optional<std::uint32_t> WrittenKeys::find(std::string_view key, std::uint64_t hash) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t tag = hash >> 32;
  // The capacity is a power of two, so the mask replaces a modulo. An empty table had to return
  // above, as its mask would wrap to all ones.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    // Insertion would have taken this free slot, so the key is absent. At most half the slots are
    // used, so the probe always reaches one.
    if (slot == 0) return std::nullopt;
    if ((slot >> 32) != tag) continue;
    const auto id = static_cast<std::uint32_t>(slot) - 1;
    const Key& k = keys_[id];
    if (k.size == key.size() && std::memcmp(k.bytes, key.data(), key.size()) == 0) return id;
  }
}

void WrittenKeys::insert_slot(std::uint32_t id, std::uint64_t hash) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  // The id is stored plus one so that id 0 is not mistaken for a free slot: tag 0x12345678 with id
  // 4 gives 0x1234567800000005.
  slots_[i] = ((hash >> 32) << 32) | (std::uint64_t{id} + 1);
}

void WrittenKeys::rehash(std::size_t capacity) {
  slots_.assign(capacity, 0);
  // In id order: the table is the one inserting them one by one builds (see roll_back).
  for (std::uint32_t id = 0; id < keys_size_; ++id) insert_slot(id, kv_key_hash(key(id)));
}

// The id must be in the table, since finding it is the only way out of the loop.
std::size_t WrittenKeys::slot_of(std::uint32_t id) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = kv_key_hash(key(id)) & mask;
  while (static_cast<std::uint32_t>(slots_[i]) != id + 1) i = (i + 1) & mask;
  return i;
}

const char* WrittenKeys::store_bytes(std::string_view key) {
  if (key.empty()) return nullptr;
  if (byte_chunks_.empty() || byte_chunks_.back().size - byte_chunks_.back().used < key.size()) {
    // A key longer than kByteChunk gets a chunk of exactly its size, and the unused end of the
    // chunk before it stays unused.
    const std::size_t size = std::max(kByteChunk, key.size());
    byte_chunks_.push_back(ByteChunk{std::make_unique<char[]>(size), size, 0});
  }
  ByteChunk& chunk = byte_chunks_.back();
  char* at = chunk.bytes.get() + chunk.used;
  std::memcpy(at, key.data(), key.size());
  chunk.used += key.size();
  return at;
}

void WrittenKeys::add(std::string_view key, const Version& version) {
  std::uint32_t id;
  std::uint32_t older = kNone;
  const std::uint64_t hash = kv_key_hash(key);
  if (auto found = find(key, hash)) {
    id = *found;
    older = keys_[id].newest;
  } else {
    id = static_cast<std::uint32_t>(keys_size_);
    keys_.ensure(keys_size_ + 1);
    keys_[id] = Key{store_bytes(key), static_cast<std::uint32_t>(key.size()), kNone};
    ++keys_size_;
    // The new key is already counted, so rehash inserts it too. The first key makes 64 slots and,
    // with nothing expected, the 33rd makes 128, as 66 exceeds 64.
    if (keys_size_ * 2 > slots_.size()) {
      rehash(std::bit_ceil(std::max<std::size_t>({64, keys_size_ * 2, expected_keys_ * 2})));
    } else {
      insert_slot(id, hash);
    }
  }
  const auto index = static_cast<std::uint32_t>(versions_size_);
  versions_.ensure(versions_size_ + 1);
  versions_[index] = Entry{version.version, version.offset,
                           version.position | (version.is_delete ? kDeleteBit : 0), id, older};
  ++versions_size_;
  keys_[id].newest = index;
}

// The first match is the newest because numbers fall along the chain: with versions 3, 7 and 9, at
// 8 gives 7 and at 2 gives none. A delete is returned like any version, for the caller to check.
std::optional<WrittenKeys::Version> WrittenKeys::visible(std::uint32_t id,
                                                         std::optional<std::uint64_t> at) const {
  for (std::uint32_t i = keys_[id].newest; i != kNone; i = versions_[i].older) {
    if (!at || versions_[i].version <= *at) return to_version(versions_[i]);
  }
  return std::nullopt;
}

std::string_view WrittenKeys::key(std::uint32_t id) const {
  const Key& k = keys_[id];
  return {k.bytes, k.size};
}

WrittenKeys::Mark WrittenKeys::mark() const {
  return Mark{keys_size_, versions_size_, byte_chunks_.size(),
              byte_chunks_.empty() ? 0 : byte_chunks_.back().used};
}

void WrittenKeys::roll_back(const Mark& mark) {
  // Newest first, so each key's newest index steps back through its chain, reaching kNone for a
  // key added since the mark.
  while (versions_size_ > mark.versions) {
    const Entry& entry = versions_[--versions_size_];
    keys_[entry.key].newest = entry.older;
  }
  while (keys_size_ > mark.keys) {
    // Must run before the byte chunks are dropped, because slot_of hashes the key's stored bytes.
    slots_[slot_of(static_cast<std::uint32_t>(keys_size_ - 1))] = 0;
    --keys_size_;
  }
  byte_chunks_.resize(mark.byte_chunks);
  if (!byte_chunks_.empty()) byte_chunks_.back().used = mark.last_chunk_used;
}

}  // namespace vimo::engine
