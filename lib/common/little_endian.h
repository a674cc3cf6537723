// Little-endian fixed-width integers in byte buffers, as the engine's file formats store
// them. Pure helpers; any thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vimo {

// Appends the sizeof(U) bytes of `v`, least significant first.
template <std::unsigned_integral U>
void put_le(std::string& out, U v) {
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i))));
  }
}

// Overwrites sizeof(U) bytes of `out` at `at`. REQUIRES: at + sizeof(U) <= out.size().
template <std::unsigned_integral U>
void set_le(std::string& out, std::size_t at, U v) {
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    out[at + i] = static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

// Reads sizeof(U) bytes at `at`. REQUIRES: at + sizeof(U) <= bytes.size().
template <std::unsigned_integral U>
U get_le(std::span<const char> bytes, std::size_t at = 0) {
  U v = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    v |= static_cast<U>(static_cast<U>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i));
  }
  return v;
}

}  // namespace vimo
