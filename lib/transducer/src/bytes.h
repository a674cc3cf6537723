// Little-endian packed integers and the masked CRC-32C of term-dictionary images.
//
// Packed integers take 1 to 8 bytes, least significant byte first; `pack_size` gives the
// fewest bytes that hold a value (0 takes one byte). Readers take a bounds-checked span
// and never read outside it. Pure functions, callable from any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vimo::transducer::bytes {

// Fewest bytes (1..8) that hold `value`.
inline std::uint8_t pack_size(std::uint64_t value) {
  std::uint8_t n = 1;
  while (n < 8 && value >= (std::uint64_t{1} << (8 * n))) ++n;
  return n;
}

// Writes the `n` low bytes of `value` to `out`, least significant first. REQUIRES: n <= 8.
inline void pack_uint(std::uint8_t* out, std::uint64_t value, std::uint8_t n) {
  for (std::uint8_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reads `n` bytes (0..8) little-endian. REQUIRES: the caller checked the bounds.
inline std::uint64_t unpack_uint(const std::uint8_t* in, std::uint8_t n) {
  std::uint64_t v = 0;
  for (std::uint8_t i = 0; i < n; ++i) v |= std::uint64_t{in[i]} << (8 * i);
  return v;
}

// unpack_uint when the 8 bytes from `in` are all readable: one load and a mask.
inline std::uint64_t unpack_uint_wide(const std::uint8_t* in, std::uint8_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t v;
    std::memcpy(&v, in, 8);
    return n >= 8 ? v : v & ((std::uint64_t{1} << (8 * n)) - 1);
  } else {
    return unpack_uint(in, n);
  }
}

inline std::uint64_t read_u64_le(const std::uint8_t* in) { return unpack_uint(in, 8); }
inline std::uint32_t read_u32_le(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(unpack_uint(in, 4));
}

// Running CRC-32C (Castagnoli, reflected 0x82F63B78). Start with kCrcInit, finish with
// crc32c_finish.
inline constexpr std::uint32_t kCrcInit = 0xFFFFFFFFu;
// Uses the processor's CRC-32C instruction where there is one; crc32c_update_tables always
// uses the tables (both give the same result).
std::uint32_t crc32c_update(std::uint32_t state, std::span<const std::uint8_t> data);
std::uint32_t crc32c_update_tables(std::uint32_t state, std::span<const std::uint8_t> data);
inline std::uint32_t crc32c_finish(std::uint32_t state) { return state ^ 0xFFFFFFFFu; }
inline std::uint32_t crc32c(std::span<const std::uint8_t> data) {
  return crc32c_finish(crc32c_update(kCrcInit, data));
}

// The masking of the framing format the images share their checksum with.
inline std::uint32_t mask_checksum(std::uint32_t crc) {
  return ((crc >> 15) | (crc << 17)) + 0xA282EAD8u;
}

}  // namespace vimo::transducer::bytes
