// Field types and index options of the engine's schema.
//
// `FieldType` is stored as one byte (its declaration index, 0 to 15); the numeric field
// index picks its key type from bytes 3 to 12. `IndexOptions` is stored as one byte too,
// with the bit values below. Both are plain enumerations: any thread may use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vimo::engine {

enum class FieldType : std::uint8_t {
  Keyword = 0,
  Text = 1,
  Date = 2,
  Integer = 3,
  BigInt = 4,
  SmallInt = 5,
  TinyInt = 6,
  UnsignedBigInt = 7,
  UnsignedInteger = 8,
  UnsignedSmallInt = 9,
  Byte = 10,
  Float = 11,
  Double = 12,
  Boolean = 13,
  Array = 14,
  Object = 15,
};

inline constexpr std::uint8_t kFieldTypeCount = 16;

// The stored type byte.
constexpr std::uint8_t field_type_byte(FieldType type) { return static_cast<std::uint8_t>(type); }
// The type of a stored byte; none for a byte above 15.
std::optional<FieldType> field_type_from_byte(std::uint8_t byte);

// Display name: the snake-case name ("keyword", "big_int", "unsigned_small_int").
std::string_view field_type_name(FieldType type);
// Debug name: the variant name itself ("Keyword", "BigInt").
std::string_view field_type_debug_name(FieldType type);
inline std::string to_string(FieldType type) { return std::string(field_type_name(type)); }

// True for the ten numeric types (bytes 3 to 12).
constexpr bool is_numeric(FieldType type) {
  return field_type_byte(type) >= 3 && field_type_byte(type) <= 12;
}

enum class IndexOptions : std::uint8_t {
  None = 0,
  Docs = 1,
  DocsAndFreqs = 3,
  DocsAndFreqsAndPositions = 7,
  DocsAndFreqsAndPositionsAndOffsets = 15,
};

std::string_view index_options_debug_name(IndexOptions options);

}  // namespace vimo::engine
