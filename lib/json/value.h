// The JSON value: null, boolean, number, string, array or object.
//
// Objects keep their members in insertion order; setting an existing key replaces its value
// and keeps its first position (so a text with a repeated key reads as the first position
// holding the last value). Numbers keep the exact text they were read with ("1.50" stays
// "1.50", "1e3" stays "1e3"), so a value read and written back is unchanged; integer and
// float access parses that text on demand.
//
// A Value owns everything inside it. Like a standard container it may be read from several
// threads at once; writing needs external synchronisation.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vimo::json {

enum class Type : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// A JSON number held as its text.
class Number {
 public:
  Number() : text_("0") {}
  explicit Number(std::int64_t v);
  explicit Number(std::uint64_t v);
  // Finite values only; NaN and infinities have no JSON form and give nullopt.
  static std::optional<Number> from_double(double v);
  // Accepts exactly the JSON number grammar ("-0", "1.50", "2E+3"); nullopt otherwise.
  static std::optional<Number> from_text(std::string_view text);
  // REQUIRES: `text` is a valid JSON number (the reader's own path).
  static Number from_valid_text(std::string_view text) { return Number(std::string(text), 0); }

  std::string_view text() const { return text_; }
  // True when the text has no fraction and no exponent.
  bool is_integer() const;
  // The value when the text is an integer within range; nullopt otherwise (1.0 is no integer).
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  // The nearest double; out-of-range magnitudes give +-inf.
  double as_f64() const;

  friend bool operator==(const Number& a, const Number& b) { return a.text_ == b.text_; }

 private:
  Number(std::string text, int) : text_(std::move(text)) {}
  std::string text_;
};

class Value;
class Object;
using Array = std::vector<Value>;
struct Member;

// Insertion-ordered string-keyed members. Lookups are linear for small objects and go through
// a hash index once the object grows.
class Object {
 public:
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object();
  Object(std::initializer_list<std::pair<std::string, Value>> members);
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Sets `key`: a new key goes last, an existing one keeps its position.
  Value& insert_or_assign(std::string key, Value value);
  // The member's value, inserted as null at the end when missing.
  Value& operator[](std::string_view key);
  // Removes `key` keeping the order of the others; false when it was missing.
  bool erase(std::string_view key);

  friend bool operator==(const Object& a, const Object& b);  // order-insensitive

 private:
  void rebuild_index();
  std::vector<Member> members_;
  std::unique_ptr<std::unordered_map<std::string, std::size_t>> index_;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I v)
      : data_(std::is_signed_v<I> ? Number(static_cast<std::int64_t>(v))
                                  : Number(static_cast<std::uint64_t>(v))) {}
  // NaN and infinities become null, as the writers put them out.
  Value(double v);
  Value(Number n) : data_(std::move(n)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_number() const { return type() == Type::kNumber; }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }

  // Checked access: nullptr when the value is of another type.
  const bool* if_bool() const { return std::get_if<bool>(&data_); }
  const Number* if_number() const { return std::get_if<Number>(&data_); }
  const std::string* if_string() const { return std::get_if<std::string>(&data_); }
  const Array* if_array() const { return std::get_if<Array>(&data_); }
  Array* if_array() { return std::get_if<Array>(&data_); }
  const Object* if_object() const { return std::get_if<Object>(&data_); }
  Object* if_object() { return std::get_if<Object>(&data_); }

  // Unchecked access. REQUIRES: the value has that type.
  bool as_bool() const { return *std::get_if<bool>(&data_); }
  const Number& as_number() const { return *std::get_if<Number>(&data_); }
  const std::string& as_string() const { return *std::get_if<std::string>(&data_); }
  const Array& as_array() const { return *std::get_if<Array>(&data_); }
  Array& as_array() { return *std::get_if<Array>(&data_); }
  const Object& as_object() const { return *std::get_if<Object>(&data_); }
  Object& as_object() { return *std::get_if<Object>(&data_); }

  // Numeric shortcuts: nullopt unless the value is a number that fits.
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  std::optional<double> as_f64() const;

  // Member lookup on objects; nullptr when this is no object or the key is missing.
  const Value* find(std::string_view key) const;

  // Numbers compare by text, objects ignore member order, arrays compare element-wise.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
};

}  // namespace vimo::json
