// ValueSource: typed reads from a parsed Value, with the members listed in
// lib/json/source.h. Errors carry no position; the texts follow the value reader's forms
// ("invalid type: string \"5\", expected u32", "invalid length 3, expected fewer elements
// in array", "invalid value: map, expected map with a single key", "invalid number" for a
// number that does not fit the integer type asked for).
//
// The source borrows the value, which must outlive it. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/error.h"
#include "lib/json/source.h"
#include "lib/json/value.h"

namespace vimo::json {

class ValueSource {
 public:
  static constexpr bool kIsText = false;

  explicit ValueSource(const Value& root) : current_(&root) {}

  Result<Token> peek();
  Error unexpected(std::string_view expected);
  Result<bool> take_null();
  Result<bool> read_bool(std::string_view expected = "a boolean");
  Result<std::string> read_string(std::string_view expected = "a string");
  Result<std::int64_t> read_i64(std::string_view expected, std::int64_t min, std::int64_t max);
  Result<std::uint64_t> read_u64(std::string_view expected, std::uint64_t max);
  Result<double> read_f64(std::string_view expected);
  Result<Value> read_value();
  Result<void> skip_value() { return {}; }

  Result<void> enter_array();
  Result<bool> next_element();
  Result<void> leave_array();
  Result<void> enter_object();
  Result<bool> next_key(std::string& key);
  Result<void> key_colon() { return {}; }
  Result<void> leave_object();
  Result<VariantHead> enter_variant();
  Result<void> leave_variant(const VariantHead& head);

  Error located(Error e) const { return e; }

  // The value the next read takes (for codecs that inspect it whole).
  const Value& current() const { return *current_; }

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  const Value* current_;
  std::vector<Frame> stack_;
};

// The unexpected-value text of `v` as the value reader gives it in invalid-type errors.
std::string describe_value(const Value& v);

}  // namespace vimo::json
