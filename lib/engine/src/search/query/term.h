// Term: the value of term, prefix, suffix, wildcard and regexp queries and the bounds of
// range queries.
//
// An untagged value: a JSON boolean, a JSON integer that fits a signed 64-bit integer, any
// other finite JSON number (an integer from 2^63 up, a fraction, an exponent form), or a
// JSON string, tried in that order. Numeric callers (the numeric field index's key
// conversions) should branch on the kind: an `Integer` is exact, a `Double` is the nearest
// 64-bit float of the text it was read from, and a `String` is text that the field's own
// grammar reads. Plain value; any thread may use it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace vimo::engine {

struct Term : std::variant<bool, std::int64_t, double, std::string> {
  using variant::variant;

  enum class Kind : std::uint8_t { Boolean, Integer, Double, String };

  static Term boolean(bool v) { return Term(std::in_place_index<0>, v); }
  static Term integer(std::int64_t v) { return Term(std::in_place_index<1>, v); }
  static Term floating(double v) { return Term(std::in_place_index<2>, v); }
  static Term string(std::string v) { return Term(std::in_place_index<3>, std::move(v)); }

  Kind kind() const { return static_cast<Kind>(index()); }
  const std::variant<bool, std::int64_t, double, std::string>& as_variant() const { return *this; }

  // Checked access: nullptr when the term is of another kind.
  const bool* if_boolean() const { return std::get_if<0>(&as_variant()); }
  const std::int64_t* if_integer() const { return std::get_if<1>(&as_variant()); }
  const double* if_double() const { return std::get_if<2>(&as_variant()); }
  const std::string* if_string() const { return std::get_if<3>(&as_variant()); }

  friend bool operator==(const Term& a, const Term& b) { return a.as_variant() == b.as_variant(); }
};

}  // namespace vimo::engine
