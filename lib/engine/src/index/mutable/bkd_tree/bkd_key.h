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

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/engine/src/document/field_type.h"

namespace vimo::engine {

// The ten key types, listed once: X(type, type name, field type). Every switch over the key
// types and every explicit instantiation list is generated from this list:
//   #define VIMO_INSTANTIATE(T, ...) template class MutableBkdTree<T>;
//   VIMO_BKD_KEY_TYPES(VIMO_INSTANTIATE)
#define VIMO_BKD_KEY_TYPES(X)               \
  X(std::int8_t, "i8", TinyInt)             \
  X(std::int16_t, "i16", SmallInt)          \
  X(std::int32_t, "i32", Integer)           \
  X(std::int64_t, "i64", BigInt)            \
  X(std::uint8_t, "u8", Byte)               \
  X(std::uint16_t, "u16", UnsignedSmallInt) \
  X(std::uint32_t, "u32", UnsignedInteger)  \
  X(std::uint64_t, "u64", UnsignedBigInt)   \
  X(float, "f32", Float)                    \
  X(double, "f64", Double)

#define VIMO_BKD_KEY_IS(K, ...) || std::same_as<T, K>
template <class T>
concept BkdKey = false VIMO_BKD_KEY_TYPES(VIMO_BKD_KEY_IS);
#undef VIMO_BKD_KEY_IS

namespace detail {
template <template <class...> class List, class Void, class... Ks>
struct BkdKeysInto {
  using type = List<Ks...>;
};
}  // namespace detail

// The ten key types as the arguments of `List`, in the order above: for code that walks
// them at compile time, such as a typed test's ::testing::Types.
#define VIMO_BKD_KEY_ARG(K, ...) , K
template <template <class...> class List>
using BkdKeyTypesIn =
    typename detail::BkdKeysInto<List, void VIMO_BKD_KEY_TYPES(VIMO_BKD_KEY_ARG)>::type;
#undef VIMO_BKD_KEY_ARG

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
VIMO_BKD_KEY_TYPES(VIMO_BKD_KEY_TRAITS)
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

// `bkd_key_sort_less` as an unsigned number: a < b in that order exactly when
// bkd_sort_key(a) < bkd_sort_key(b), and equivalent keys (-0 and 0, any two NaNs) map to
// the same number. Sorting by it needs one sort for all ten key types.
template <BkdKey T>
std::uint64_t bkd_sort_key(T v) {
  constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(v)) return ~std::uint64_t{0};                // after every number, +inf included
    const double d = v == T(0) ? 0.0 : static_cast<double>(v);  // f32 -> f64 is exact
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) ^ kSignBit;
  } else {
    return static_cast<std::uint64_t>(v);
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
#define VIMO_BKD_KEY_CASE(K, name, kFieldType) \
  case FieldType::kFieldType:                  \
    return fn(BkdKeyTag<K>{});
  switch (field_type) {
    VIMO_BKD_KEY_TYPES(VIMO_BKD_KEY_CASE)
#undef VIMO_BKD_KEY_CASE
    default:
      return std::nullopt;
  }
}

}  // namespace vimo::engine
