// Little-endian fixed-width numbers in byte buffers, as the engine's file formats store
// them: integers in two's complement or plain binary, floats as their IEEE 754 bits.
// Pure helpers; any thread.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

namespace vimo {

template <class T>
concept LeNumber = std::is_arithmetic_v<T>;

namespace detail {
template <std::size_t N>
using LeUnsigned = std::conditional_t<
    N == 1, std::uint8_t,
    std::conditional_t<N == 2, std::uint16_t,
                       std::conditional_t<N == 4, std::uint32_t, std::uint64_t>>>;
}  // namespace detail

// Appends the sizeof(T) bytes of `v`, least significant first.
template <LeNumber T>
void put_le(std::string& out, T v) {
  auto bits = std::bit_cast<detail::LeUnsigned<sizeof(T)>>(v);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(bits >> (8 * i))));
  }
}

// Overwrites sizeof(T) bytes of `out` at `at`. REQUIRES: at + sizeof(T) <= out.size().
template <LeNumber T>
void set_le(std::string& out, std::size_t at, T v) {
  auto bits = std::bit_cast<detail::LeUnsigned<sizeof(T)>>(v);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out[at + i] = static_cast<char>(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
}

// Reads sizeof(T) bytes at `at`. REQUIRES: at + sizeof(T) <= bytes.size().
// One load: the byte-by-byte form is not always merged by the compiler, and searches read
// postings with it.
template <LeNumber T>
T get_le(std::span<const char> bytes, std::size_t at = 0) {
  using U = detail::LeUnsigned<sizeof(T)>;
  U bits;
  std::memcpy(&bits, bytes.data() + at, sizeof(U));
  if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
  return std::bit_cast<T>(bits);
}

// Reads numbers one after the other from a span; every read says whether the bytes were
// there, so a short buffer is an error for the caller, never an out-of-bounds read.
class LeReader {
 public:
  explicit LeReader(std::span<const char> bytes) : bytes_(bytes) {}

  template <LeNumber T>
  bool read(T& value) {
    if (remaining() < sizeof(T)) return false;
    value = get_le<T>(bytes_, pos_);
    pos_ += sizeof(T);
    return true;
  }
  bool skip(std::size_t n) {
    if (remaining() < n) return false;
    pos_ += n;
    return true;
  }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::size_t position() const { return pos_; }
  const char* here() const { return bytes_.data() + pos_; }

 private:
  std::span<const char> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace vimo
