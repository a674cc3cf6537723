// The reading interface shared by the two sources of typed reads: TextSource (JSON text,
// errors with line and column, lib/json/reader.h) and ValueSource (a parsed Value, errors
// without position, lib/json/value_source.h). The record binding and hand-written codecs
// are templates over a source `Src` with these members:
//
//   Result<Token> peek();                  next token after whitespace (kEnd at the end)
//   Error unexpected(std::string_view expected);
//                                          an invalid-type error for the next value (the
//                                          text source consumes a scalar to describe it)
//   Result<bool> take_null();              consumes a null when one comes next
//   Result<bool> read_bool(std::string_view expected);
//   Result<std::string> read_string(std::string_view expected);
//   Result<std::int64_t> read_i64(std::string_view expected, std::int64_t min, std::int64_t max);
//   Result<std::uint64_t> read_u64(std::string_view expected, std::uint64_t max);
//   Result<double> read_f64(std::string_view expected);
//   Result<Value> read_value();            any JSON value
//   Result<void> skip_value();
//   Result<void> enter_array();            REQUIRES peek() == kArray
//   Result<bool> next_element();           false at the end of the array
//   Result<void> leave_array();            fails when elements remain
//   Result<void> enter_object();           REQUIRES peek() == kObject
//   Result<bool> next_key(std::string& key);  false at the end of the object
//   Result<void> key_colon();              between a key and its value
//   Result<void> leave_object();
//   Result<VariantHead> enter_variant();   a string, or an object's first key
//   Result<void> leave_variant(const VariantHead&);
//   Error located(Error e);                stamps the current position on a positionless
//                                          error (text source only)
//   static constexpr bool kIsText;
//
// A source is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace vimo::json {

enum class Token : std::uint8_t {
  kEnd,
  kNull,
  kTrue,
  kFalse,
  kNumber,
  kString,
  kArray,
  kObject,
  kOther,  // a byte that starts no JSON value
};

// The start of an externally tagged value: either a bare string (`"Name"`) or the first key
// of an object (`{"Name": ...}`), whose colon has not been read yet.
struct VariantHead {
  std::string name;
  bool is_object = false;
};

}  // namespace vimo::json
