/*
 * Advances a CRC-32C over a span of bytes, with the processor's instruction where it exists and
 * with lookup tables elsewhere. Both ways return the same value. Neither inverts the value on
 * entry or exit, so data can be fed in pieces by passing each result to the next call.
 */
#include "lib/transducer/src/bytes.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace vimo::transducer::bytes {

namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 16>;

// Table 0 advances the CRC over one byte, lowest bit first. Table s gives the effect of a byte
// followed by s zero bytes, built by pushing one more zero byte through table s - 1.
constexpr Tables make_tables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t s = 1; s < 16; ++s) {
    for (std::uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = make_tables();

#if defined(__x86_64__)
// The processor's CRC-32C instruction, eight bytes at a time: several times the tables' speed,
// which is most of the cost of opening a term dictionary.
__attribute__((target("sse4.2"))) std::uint32_t crc32c_instruction(std::uint32_t crc,
                                                                    const std::uint8_t* p,
                                                                    std::size_t n) {
  std::uint64_t state = crc;
  while (n >= 8) {
    std::uint64_t word;
    // The copy allows p to have any alignment.
    std::memcpy(&word, p, 8);
    state = _mm_crc32_u64(state, word);
    p += 8;
    n -= 8;
  }
  crc = static_cast<std::uint32_t>(state);
  while (n > 0) {
    crc = _mm_crc32_u8(crc, *p);
    ++p;
    --n;
  }
  return crc;
}

// A call made before this is initialised reads false and takes the tables, with the same result.
const bool kHasCrcInstruction = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

std::uint32_t crc32c_update_tables(std::uint32_t crc, std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n >= 16) {
    // The 32-bit CRC overlaps just the first four bytes. The first byte has fifteen after it and
    // so uses table 15, the last uses table 0.
    const std::uint32_t a = crc ^ read_u32_le(p);
    crc = kTables[15][a & 0xFF] ^ kTables[14][(a >> 8) & 0xFF] ^ kTables[13][(a >> 16) & 0xFF] ^
          kTables[12][a >> 24] ^ kTables[11][p[4]] ^ kTables[10][p[5]] ^ kTables[9][p[6]] ^
          kTables[8][p[7]] ^ kTables[7][p[8]] ^ kTables[6][p[9]] ^ kTables[5][p[10]] ^
          kTables[4][p[11]] ^ kTables[3][p[12]] ^ kTables[2][p[13]] ^ kTables[1][p[14]] ^
          kTables[0][p[15]];
    p += 16;
    n -= 16;
  }
  while (n > 0) {
    crc = (crc >> 8) ^ kTables[0][(crc ^ *p) & 0xFF];
    ++p;
    --n;
  }
  return crc;
}

std::uint32_t crc32c_update(std::uint32_t crc, std::span<const std::uint8_t> data) {
#if defined(__x86_64__)
  if (kHasCrcInstruction) return crc32c_instruction(crc, data.data(), data.size());
#endif
  return crc32c_update_tables(crc, data);
}

}  // namespace vimo::transducer::bytes
