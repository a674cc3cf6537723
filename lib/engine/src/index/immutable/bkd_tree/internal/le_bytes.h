// Little-endian reads and writes of the fixed-width fields of the BKD tree files, and the
// bit patterns of key values. Pure helpers; any thread may call them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "lib/engine/src/index/mutable/bkd_tree/bkd_key.h"

namespace vimo::engine::detail {

template <std::size_t W>
using UnsignedOfWidth = std::conditional_t<
    W == 1, std::uint8_t,
    std::conditional_t<W == 2, std::uint16_t,
                       std::conditional_t<W == 4, std::uint32_t, std::uint64_t>>>;

// Appends the low sizeof(U) bytes of `v`, least significant first.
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
U get_le(std::span<const char> bytes, std::size_t at) {
  U v = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    v |= static_cast<U>(static_cast<U>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i));
  }
  return v;
}

// A key's stored bits: two's complement, plain binary or the IEEE 754 pattern.
template <BkdKey T>
UnsignedOfWidth<sizeof(T)> key_bits(T key) {
  return std::bit_cast<UnsignedOfWidth<sizeof(T)>>(key);
}

template <BkdKey T>
T key_from_bits(UnsignedOfWidth<sizeof(T)> bits) {
  return std::bit_cast<T>(bits);
}

template <BkdKey T>
void put_key(std::string& out, T key) {
  put_le(out, key_bits(key));
}

template <BkdKey T>
T get_key(std::span<const char> bytes, std::size_t at) {
  return key_from_bits<T>(get_le<UnsignedOfWidth<sizeof(T)>>(bytes, at));
}

}  // namespace vimo::engine::detail
