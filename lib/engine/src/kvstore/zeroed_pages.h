// Zeroed memory in an anonymous mapping of its own, given back to the system when it goes.
// A table of a few MiB that lives for one call, or is outgrown during a load, would otherwise
// stay in the heap, freed but kept, and raise the size from which the allocator maps blocks
// of their own. Falls back to the heap when no mapping can be made. Movable, not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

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

// The same mappings for containers: PageAllocator gives each block of kPagedBlockBytes or
// more a mapping of its own, given back to the system when the block goes, and takes smaller
// ones from the heap. For the large buffers a load or a merge builds and drops (sorting
// tables, document lengths, term lists): in the heap they would stay freed but kept, with
// the allocator's threshold for mapping raised so that the next ones stay there as well.
// A mapping that cannot be made is std::bad_alloc, as for any allocation. The bound keeps
// the blocks a load makes and drops again and again (a field buffer's tables, a run's
// sorting tables) in the heap, which hands them out again at no cost: mapped, each would
// cost two system calls and its pages' faults every time.
inline constexpr std::size_t kPagedBlockBytes = std::size_t{256} << 10;

// A zeroed mapping of `bytes` (rounded up to whole pages); throws std::bad_alloc.
void* map_pages(std::size_t bytes);
void unmap_pages(void* at, std::size_t bytes);

template <class T>
struct PageAllocator {
  using value_type = T;

  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
    if (n * sizeof(T) >= kPagedBlockBytes) return static_cast<T*>(map_pages(n * sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* at, std::size_t n) noexcept {
    if (n * sizeof(T) >= kPagedBlockBytes) {
      unmap_pages(at, n * sizeof(T));
    } else {
      std::allocator<T>().deallocate(at, n);
    }
  }

  template <class U>
  friend bool operator==(const PageAllocator&, const PageAllocator<U>&) noexcept {
    return true;
  }
};

// Gives memory the allocator holds freed back to the system (glibc keeps what a thread freed
// in that thread's pool, where no other thread reuses it). For the ends of a load's large
// steps, never on a path every small write takes: it passes over every pool.
void give_back_free_heap();

template <class T>
using PagedVector = std::vector<T, PageAllocator<T>>;
using PagedString = std::basic_string<char, std::char_traits<char>, PageAllocator<char>>;

}  // namespace vimo::engine
