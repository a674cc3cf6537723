#include "lib/transducer/src/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vimo::transducer::bytes {
namespace {

TEST(Crc32c, KnownValueAndBothPathsAgreeAtEveryLengthAndSplit) {
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc32c(digits), 0xE3069283u);

  std::vector<std::uint8_t> data(100);
  std::uint32_t x = 7;
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  for (std::size_t n = 0; n <= data.size(); ++n) {
    const std::span<const std::uint8_t> all(data.data(), n);
    const std::uint32_t expected = crc32c_update_tables(kCrcInit, all);
    ASSERT_EQ(crc32c_update(kCrcInit, all), expected) << n;
    // A running CRC gives the same over any split, also one that is not 8-byte aligned.
    const std::size_t cut = n / 3;
    ASSERT_EQ(crc32c_update(crc32c_update(kCrcInit, all.first(cut)), all.subspan(cut)), expected)
        << n;
  }
}

}  // namespace
}  // namespace vimo::transducer::bytes
