/*
 * Memory comes from anonymous mmap, which the system zeroes, and goes back by munmap. When mapping
 * fails, ZeroedPages turns to the heap, while map_pages throws.
 */
#include "lib/engine/src/kvstore/zeroed_pages.h"

#include <sys/mman.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <new>
#include <utility>

namespace vimo::engine {
namespace {

void* try_map(std::size_t bytes) {
  void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
}

}  // namespace

ZeroedPages::ZeroedPages(std::size_t bytes) : size_(bytes) {
  // mmap rejects a length of zero, so an empty object keeps a null pointer.
  if (bytes == 0) return;
  void* at = try_map(bytes);
  if (at == nullptr) {
    // Rounds up to whole words: 13 bytes take 2 words.
    fallback_ = std::make_unique<std::uint64_t[]>((bytes + 7) / 8);  // zeroed
    data_ = reinterpret_cast<unsigned char*>(fallback_.get());
  } else {
    data_ = static_cast<unsigned char*>(at);
  }
}

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fallback_(std::move(other.fallback_)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
  if (this != &other) {
    // The old block must go first, while data_, size_ and fallback_ still describe it.
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    fallback_ = std::move(other.fallback_);
  }
  return *this;
}

void ZeroedPages::release() {
  // A set fallback_ means data_ points into the heap, which munmap must not touch.
  if (data_ != nullptr && !fallback_) ::munmap(data_, size_);
  fallback_.reset();
  data_ = nullptr;
  size_ = 0;
}

void* map_pages(std::size_t bytes) {
  void* at = try_map(bytes);
  if (at == nullptr) throw std::bad_alloc();
  return at;
}

void unmap_pages(void* at, std::size_t bytes) { ::munmap(at, bytes); }

void give_back_free_heap() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace vimo::engine
