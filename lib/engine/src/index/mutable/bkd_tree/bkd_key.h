// The ten numeric key types of the BKD trees and what the tree code needs of each.
//
// All BKD code is written once, generic over a key type T (i8, i16, i32, i64, u8, u16,
// u32, u64, f32, f64), and instantiated for the ten. This header holds the per-type facts
// (`type_name`, `type_size`, the schema field type that selects T) and the three relations
// the tree uses on coordinates:
//   - `bkd_key_less`: the order the tree routes and searches by (numeric order for
//     integers, IEEE `<` for floats, so every comparison with NaN is false);
//   - `bkd_key_equal`: point equality (IEEE `==` for floats: NaN equals nothing, -0 == 0);
//   - `bkd_key_sort_less`: a strict weak order for sorting entries, which `<` is not once
//     NaN is present: NaN sorts after every number, -0 and 0 are equivalent.
// `with_bkd_key_type` maps a field type to its key type at run time. Everything here is
// pure; any thread may call it.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/engine/src/document/field_type.h"

namespace vimo::engine {

template <class T>
concept BkdKey = std::same_as<T, std::int8_t> || std::same_as<T, std::int16_t> ||
    std::same_as<T, std::int32_t> || std::same_as<T, std::int64_t> ||
    std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
    std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> || std::same_as<T, float> ||
    std::same_as<T, double>;

template <BkdKey T>
struct BkdKeyTraits;

#define VIMO_BKD_KEY_TRAITS(T, kName, kFieldType)                               \
  template <>                                                                   \
  struct BkdKeyTraits<T> {                                                      \
    static constexpr std::string_view type_name = kName;                        \
    static constexpr std::uint32_t type_size = sizeof(T);                       \
    static constexpr FieldType field_type = FieldType::kFieldType;              \
    static constexpr bool is_float = std::is_floating_point_v<T>;               \
    static constexpr bool is_signed_integer = std::is_signed_v<T> && !is_float; \
  };

VIMO_BKD_KEY_TRAITS(std::int8_t, "i8", TinyInt)
VIMO_BKD_KEY_TRAITS(std::int16_t, "i16", SmallInt)
VIMO_BKD_KEY_TRAITS(std::int32_t, "i32", Integer)
VIMO_BKD_KEY_TRAITS(std::int64_t, "i64", BigInt)
VIMO_BKD_KEY_TRAITS(std::uint8_t, "u8", Byte)
VIMO_BKD_KEY_TRAITS(std::uint16_t, "u16", UnsignedSmallInt)
VIMO_BKD_KEY_TRAITS(std::uint32_t, "u32", UnsignedInteger)
VIMO_BKD_KEY_TRAITS(std::uint64_t, "u64", UnsignedBigInt)
VIMO_BKD_KEY_TRAITS(float, "f32", Float)
VIMO_BKD_KEY_TRAITS(double, "f64", Double)
#undef VIMO_BKD_KEY_TRAITS

// The tree's order: `a < b` (IEEE for floats: false whenever a NaN takes part).
template <BkdKey T>
constexpr bool bkd_key_less(T a, T b) {
  return a < b;
}

// Point-coordinate equality (IEEE for floats).
template <BkdKey T>
constexpr bool bkd_key_equal(T a, T b) {
  return a == b;
}

// A total preorder for sorting: numbers ascending, NaN after all of them. Equal numbers
// (and -0/0, and any two NaNs) are equivalent, so a stable sort keeps their order.
template <BkdKey T>
constexpr bool bkd_key_sort_less(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
  }
  return a < b;
}

template <BkdKey T>
constexpr bool bkd_key_is_nan(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isnan(v);
  } else {
    (void)v;
    return false;
  }
}

// Tag carrying a key type through `with_bkd_key_type`.
template <BkdKey T>
struct BkdKeyTag {
  using type = T;
};

// Calls `fn(BkdKeyTag<T>{})` with the key type of a numeric field type and returns its
// result; none for a field type without a numeric index (bytes other than 3 to 12).
template <class Fn>
auto with_bkd_key_type(FieldType field_type, Fn&& fn)
    -> std::optional<decltype(fn(BkdKeyTag<std::int32_t>{}))> {
  switch (field_type) {
    case FieldType::TinyInt:
      return fn(BkdKeyTag<std::int8_t>{});
    case FieldType::SmallInt:
      return fn(BkdKeyTag<std::int16_t>{});
    case FieldType::Integer:
      return fn(BkdKeyTag<std::int32_t>{});
    case FieldType::BigInt:
      return fn(BkdKeyTag<std::int64_t>{});
    case FieldType::Byte:
      return fn(BkdKeyTag<std::uint8_t>{});
    case FieldType::UnsignedSmallInt:
      return fn(BkdKeyTag<std::uint16_t>{});
    case FieldType::UnsignedInteger:
      return fn(BkdKeyTag<std::uint32_t>{});
    case FieldType::UnsignedBigInt:
      return fn(BkdKeyTag<std::uint64_t>{});
    case FieldType::Float:
      return fn(BkdKeyTag<float>{});
    case FieldType::Double:
      return fn(BkdKeyTag<double>{});
    default:
      return std::nullopt;
  }
}

}  // namespace vimo::engine
