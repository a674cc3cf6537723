// Splits a range of Unicode scalar values into UTF-8 byte-range sequences: lists of 1 to 4
// byte ranges whose byte strings are exactly the encodings of the values in the range,
// in ascending order. Surrogates are left out. Pure; any thread may call it.
#pragma once

#include <cstdint>
#include <vector>

namespace vimo::transducer {

struct ByteRange {
  std::uint8_t lo = 0;
  std::uint8_t hi = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct Utf8Sequence {
  std::uint8_t len = 0;
  ByteRange ranges[4];
};

// REQUIRES: lo <= hi <= 0x10FFFF.
std::vector<Utf8Sequence> utf8_sequences(std::uint32_t lo, std::uint32_t hi);

// Encodes a scalar value; returns the byte count (1..4). REQUIRES: a scalar value.
int encode_utf8(std::uint32_t c, std::uint8_t out[4]);

}  // namespace vimo::transducer
