/*
 * Turns a FieldValue into display text or debug text. Both forms visit the held variant and choose
 * a branch by the payload's C++ type, calling themselves again for the items of arrays and
 * objects. Text and Date share one payload type and so one branch; the debug form tells them apart
 * by adding the name looked up from kind().
 */
#include "lib/engine/src/document/field_value.h"

#include <type_traits>

#include <fmt/format.h>

#include "lib/engine/src/document/debug_text.h"

namespace vimo::engine {
namespace {

// Indexed by the Kind value, which is also the variant index, so the order must match both. It
// differs from FieldType's order: BigInt comes before Integer here.
constexpr const char* kKindNames[] = {
    "Text",
    "Date",
    "BigInt",
    "Integer",
    "SmallInt",
    "TinyInt",
    "UnsignedBigInt",
    "UnsignedInteger",
    "UnsignedSmallInt",
    "Byte",
    "Float",
    "Double",
    "Boolean",
    "Array",
    "Object",
};

// Serves all eight integer widths; widening to 64 bits keeps each value and its sign unchanged.
template <class T>
std::string integer_text(T value) {
  // int8_t/uint8_t would print as characters; widen first.
  if constexpr (std::is_signed_v<T>) {
    return fmt::format("{}", static_cast<long long>(value));
  } else {
    return fmt::format("{}", static_cast<unsigned long long>(value));
  }
}

}  // namespace

const char* field_value_kind_name(FieldValue::Kind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::string FieldValue::to_string() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          // bool must be tested before the integral branch, because std::is_integral_v<bool> is
          // true and the value would print as 1 or 0.
          return v ? "true" : "false";
        } else if constexpr (std::is_floating_point_v<T>) {
          return display_float(v);
        } else if constexpr (std::is_integral_v<T>) {
          return integer_text(v);
        } else if constexpr (std::is_same_v<T, Array>) {
          std::string out;
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ", ";
            // Nested arrays are flattened in the display form: [[1, 2], 3] gives "1, 2, 3", the
            // same text as [1, 2, 3]. Use the debug form where the structure matters.
            out += v[i].to_string();
          }
          return out;
        } else {
          std::string out;
          for (const auto& [name, value] : v) out += name + ": " + value.to_string();
          return out;
        }
      },
      storage_);
}

// Builds the payload text first, then wraps it in the kind name. Nested values carry their own
// kind names, so a Byte 7 under "k" becomes Object({"k": Byte(7)}).
std::string FieldValue::debug_string() const {
  std::string payload = std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return debug_quote(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_floating_point_v<T>) {
          return debug_float(v);
        } else if constexpr (std::is_integral_v<T>) {
          return integer_text(v);
        } else if constexpr (std::is_same_v<T, Array>) {
          std::string out = "[";
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ", ";
            out += v[i].debug_string();
          }
          return out + "]";
        } else {
          std::string out = "{";
          bool first = true;
          for (const auto& [name, value] : v) {
            if (!first) out += ", ";
            first = false;
            // Member names are quoted and escaped like texts, so a name holding ": " or a quote
            // stays distinguishable from the notation around it.
            out += debug_quote(name) + ": " + value.debug_string();
          }
          return out + "}";
        }
      },
      storage_);
  return fmt::format("{}({})", field_value_kind_name(kind()), payload);
}

}  // namespace vimo::engine
