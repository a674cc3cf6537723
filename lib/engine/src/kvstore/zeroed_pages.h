// Zeroed memory in an anonymous mapping of its own, given back to the system when it goes.
// A table of a few MiB that lives for one call, or is outgrown during a load, would otherwise
// stay in the heap, freed but kept, and raise the size from which the allocator maps blocks
// of their own. Falls back to the heap when no mapping can be made. Movable, not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vimo::engine {

class ZeroedPages {
 public:
  ZeroedPages() = default;
  explicit ZeroedPages(std::size_t bytes);
  ~ZeroedPages() { release(); }
  ZeroedPages(ZeroedPages&& other) noexcept;
  ZeroedPages& operator=(ZeroedPages&& other) noexcept;

  // Aligned for 8-byte words.
  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Gives the memory back now; the object is then empty.
  void release();

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::unique_ptr<std::uint64_t[]> fallback_;  // when no mapping could be made
};

}  // namespace vimo::engine
