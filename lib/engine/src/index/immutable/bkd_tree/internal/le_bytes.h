// The bit patterns of key values in the BKD tree files (fields use lib/common/little_endian.h).
// Pure helpers; any thread may call them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "lib/common/little_endian.h"
#include "lib/engine/src/index/mutable/bkd_tree/bkd_key.h"

namespace vimo::engine::detail {

using vimo::get_le;
using vimo::put_le;
using vimo::set_le;

template <std::size_t W>
using UnsignedOfWidth = std::conditional_t<
    W == 1, std::uint8_t,
    std::conditional_t<W == 2, std::uint16_t,
                       std::conditional_t<W == 4, std::uint32_t, std::uint64_t>>>;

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
