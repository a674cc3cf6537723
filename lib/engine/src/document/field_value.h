// FieldValue: one value of a document, as the writer hands it to the field indexes.
//
// The kinds are fixed in declaration order (the order is their tag): Text, Date, BigInt,
// Integer, SmallInt, TinyInt, UnsignedBigInt, UnsignedInteger, UnsignedSmallInt, Byte,
// Float, Double, Boolean, Array, Object. Text and Date both hold a string, so the value is
// told apart by `kind()`, not by the held C++ type. A FieldValue owns everything it holds;
// it is a plain value (copy, compare, move between threads). Objects keep their members
// ordered by name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vimo::engine {

class FieldValue {
 public:
  enum class Kind : std::uint8_t {
    Text = 0,
    Date = 1,
    BigInt = 2,
    Integer = 3,
    SmallInt = 4,
    TinyInt = 5,
    UnsignedBigInt = 6,
    UnsignedInteger = 7,
    UnsignedSmallInt = 8,
    Byte = 9,
    Float = 10,
    Double = 11,
    Boolean = 12,
    Array = 13,
    Object = 14,
  };
  using Array = std::vector<FieldValue>;
  using Object = std::map<std::string, FieldValue, std::less<>>;
  // Alternative i holds the payload of Kind i.
  using Storage = std::variant<std::string, std::string, std::int64_t, std::int32_t, std::int16_t,
                               std::int8_t, std::uint64_t, std::uint32_t, std::uint16_t,
                               std::uint8_t, float, double, bool, Array, Object>;

  // The payload type of kind K.
  template <Kind K>
  using Payload = std::variant_alternative_t<static_cast<std::size_t>(K), Storage>;

  FieldValue() : storage_(std::in_place_index<0>) {}  // an empty Text

  // Builds a value of kind K: FieldValue::of<FieldValue::Kind::Integer>(7).
  template <Kind K>
  static FieldValue of(Payload<K> payload) {
    return FieldValue(
        Storage(std::in_place_index<static_cast<std::size_t>(K)>, std::move(payload)));
  }
  static FieldValue text(std::string v) { return of<Kind::Text>(std::move(v)); }
  static FieldValue date(std::string v) { return of<Kind::Date>(std::move(v)); }
  static FieldValue big_int(std::int64_t v) { return of<Kind::BigInt>(v); }
  static FieldValue integer(std::int32_t v) { return of<Kind::Integer>(v); }
  static FieldValue small_int(std::int16_t v) { return of<Kind::SmallInt>(v); }
  static FieldValue tiny_int(std::int8_t v) { return of<Kind::TinyInt>(v); }
  static FieldValue unsigned_big_int(std::uint64_t v) { return of<Kind::UnsignedBigInt>(v); }
  static FieldValue unsigned_integer(std::uint32_t v) { return of<Kind::UnsignedInteger>(v); }
  static FieldValue unsigned_small_int(std::uint16_t v) { return of<Kind::UnsignedSmallInt>(v); }
  static FieldValue byte(std::uint8_t v) { return of<Kind::Byte>(v); }
  static FieldValue float_value(float v) { return of<Kind::Float>(v); }
  static FieldValue double_value(double v) { return of<Kind::Double>(v); }
  static FieldValue boolean(bool v) { return of<Kind::Boolean>(v); }
  static FieldValue array(Array v) { return of<Kind::Array>(std::move(v)); }
  static FieldValue object(Object v) { return of<Kind::Object>(std::move(v)); }

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  const Storage& storage() const { return storage_; }
  Storage& storage() { return storage_; }

  // The payload when the value is of kind K, else nullptr.
  template <Kind K>
  const Payload<K>* get_if() const {
    return std::get_if<static_cast<std::size_t>(K)>(&storage_);
  }
  template <Kind K>
  Payload<K>* get_if() {
    return std::get_if<static_cast<std::size_t>(K)>(&storage_);
  }

  // Display text: texts as they are, integers in decimal, floats in their shortest
  // round-trip decimal form without exponent (NaN, inf, -inf), booleans "true"/"false",
  // an array's items joined with ", ", an object's entries as "name: value" back to back.
  std::string to_string() const;
  // Debug text: the kind name and the payload's debug form in round brackets, such as
  // Text("a") or Array([Integer(1), Integer(2)]).
  std::string debug_string() const;

  friend bool operator==(const FieldValue&, const FieldValue&) = default;

 private:
  explicit FieldValue(Storage storage) : storage_(std::move(storage)) {}

  Storage storage_;
};

// The kind's name ("Text", "UnsignedBigInt").
const char* field_value_kind_name(FieldValue::Kind kind);

}  // namespace vimo::engine
