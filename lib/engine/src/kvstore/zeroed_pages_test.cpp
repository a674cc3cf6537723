#include "lib/engine/src/kvstore/zeroed_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <numeric>
#include <string_view>

namespace vimo::engine {
namespace {

// Whether the page holding `at` is mapped in the process.
bool mapped(const void* at) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(at) & ~(page - 1));
  return mincore(start, page, &resident) == 0 || errno != ENOMEM;
}

// A large block lies in a mapping of its own, which goes when the container lets it go
// (outgrown or destroyed); what it held is moved over whole when it grows.
TEST(PageAllocator, LargeBlocksAreMappedAndGiveTheirPagesBack) {
  PagedVector<std::uint32_t> values(kPagedBlockBytes / sizeof(std::uint32_t));
  std::iota(values.begin(), values.end(), 0u);
  const void* first = values.data();
  EXPECT_TRUE(mapped(first));
  values.push_back(7);  // outgrows its block
  EXPECT_FALSE(mapped(first));
  EXPECT_EQ(values[1000], 1000u);
  EXPECT_EQ(values.back(), 7u);
  const void* second = values.data();
  PagedVector<std::uint32_t>().swap(values);
  EXPECT_FALSE(mapped(second));

  PagedString text(3 * kPagedBlockBytes, 'x');
  text += "end";
  EXPECT_EQ(std::string_view(text).substr(text.size() - 4), "xend");
  const void* bytes = text.data();
  PagedString("short").swap(text);
  EXPECT_FALSE(mapped(bytes));
  EXPECT_EQ(text, "short");
}

// Small blocks come from the heap as they would without the allocator, and the allocator's
// copies compare equal, so containers swap and move their blocks freely.
TEST(PageAllocator, SmallBlocksComeFromTheHeap) {
  PagedVector<int> small{1, 2, 3};
  PagedVector<int> other;
  other.swap(small);
  EXPECT_EQ(other.size(), 3u);
  EXPECT_TRUE(small.empty());
  EXPECT_TRUE(PageAllocator<int>() == PageAllocator<char>());
  EXPECT_THROW((void)PageAllocator<std::uint64_t>().allocate(std::size_t(-1) / 4), std::bad_alloc);
}

}  // namespace
}  // namespace vimo::engine
