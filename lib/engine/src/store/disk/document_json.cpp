/*
 * Converts a document's fields to compact JSON text and back. Writing first estimates the length
 * of the text to reserve its memory, then walks the values recursively and sends each to a
 * streaming writer. Reading parses the whole text into a JSON tree, insists on an object at the
 * top, and rebuilds the field values from the tree. The two directions are not exact inverses:
 * numbers come back in the widest type of their sort, and nulls disappear.
 */
#include "lib/engine/src/store/disk/document_json.h"

#include <cmath>

#include "lib/json/format.h"
#include "lib/json/reader.h"
#include "lib/json/value.h"
#include "lib/json/value_source.h"
#include "lib/json/writer.h"

namespace vimo::engine {
namespace {

// Writes straight into the text, without building a JSON value first.
void write_float(json::Writer& out, double v, bool single) {
  // JSON has no form for NaN or infinity. The null written here makes the member vanish when the
  // source is read back.
  if (!std::isfinite(v)) return out.null();
  // A single-precision value is formatted as such to keep its short form: 0.1f widened to double
  // would print as 0.10000000149011612 instead of 0.1.
  const std::string text = single
                               ? json::format_f32(static_cast<float>(v), json::FloatLayout::kJson)
                               : json::format_f64(v, json::FloatLayout::kJson);
  // The formatted digits are passed on as a ready number; the writer formats the double itself
  // only if they are not accepted as one.
  if (auto number = json::Number::from_text(text)) return out.number(*number);
  out.floating(v);
}

void write_value(json::Writer& out, const FieldValue& value) {
  using K = FieldValue::Kind;
  // Floats need their own formatting and containers need recursion, so they return from the
  // switch; the remaining kinds are told apart below by their stored C++ type.
  switch (value.kind()) {
    case K::Float:
      return write_float(out, *value.get_if<K::Float>(), true);
    case K::Double:
      return write_float(out, *value.get_if<K::Double>(), false);
    case K::Array:
      out.begin_array();
      for (const auto& item : *value.get_if<K::Array>()) write_value(out, item);
      return out.end_array();
    case K::Object:
      out.begin_object();
      for (const auto& [name, item] : *value.get_if<K::Object>()) {
        out.key(name);
        write_value(out, item);
      }
      return out.end_object();
    default:
      break;
  }
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          out.string(v);
        } else if constexpr (std::is_same_v<V, bool>) {
          // This branch must come before the integer ones: bool is an unsigned integral type in
          // C++, so true would otherwise be written as 1.
          out.boolean(v);
        } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
          out.integer(v);
        } else if constexpr (std::is_integral_v<V>) {
          out.unsigned_integer(v);
        } else {
          out.null();  // handled above
        }
      },
      value.storage());
}

// About the length of `value`'s JSON text (exact for plain ASCII text), so that the text
// is allocated once.
std::size_t json_size_estimate(const FieldValue& value) {
  using K = FieldValue::Kind;
  // The 2 stands for the quotes. Escaped characters make the real text longer than this.
  if (const auto* text = value.get_if<K::Text>()) return text->size() + 2;
  if (const auto* array = value.get_if<K::Array>()) {
    std::size_t size = 2;
    for (const auto& item : *array) size += json_size_estimate(item) + 1;
    return size;
  }
  if (const auto* object = value.get_if<K::Object>()) {
    std::size_t size = 2;
    // The 4 covers the name's two quotes, the colon and a comma.
    for (const auto& [name, item] : *object) size += name.size() + 4 + json_size_estimate(item);
    return size;
  }
  // A flat allowance for the other kinds, enough for the 20 digits of the largest unsigned 64-bit
  // integer. An estimate that is too low costs only another allocation.
  return 24;
}

// An empty result stands for null, and the array and object cases below leave such items out.
std::optional<FieldValue> from_json(const json::Value& value) {
  switch (value.type()) {
    case json::Type::kNull:
      return std::nullopt;
    case json::Type::kBool:
      return FieldValue::boolean(value.as_bool());
    case json::Type::kString:
      return FieldValue::text(value.as_string());
    case json::Type::kNumber: {
      const auto& number = value.as_number();
      if (number.is_integer()) {
        // The signed type is tried first, so UnsignedBigInt appears only above 2^63 - 1. An
        // integer that fits neither type falls through to Double and may lose digits.
        if (auto i = number.as_i64()) return FieldValue::big_int(*i);
        if (auto u = number.as_u64()) return FieldValue::unsigned_big_int(*u);
      }
      return FieldValue::double_value(number.as_f64());
    }
    case json::Type::kArray: {
      FieldValue::Array out;
      // Leaving out a null moves later elements forward: [1,null,2] becomes an array of two.
      for (const auto& item : value.as_array())
        if (auto v = from_json(item)) out.push_back(std::move(*v));
      return FieldValue::array(std::move(out));
    }
    case json::Type::kObject: {
      FieldValue::Object out;
      for (const auto& member : value.as_object())
        if (auto v = from_json(member.value)) out.insert_or_assign(member.key, std::move(*v));
      return FieldValue::object(std::move(out));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string document_source_to_json(const FieldValue::Object& fields) {
  std::string text;
  // Starts with the two braces. For {"t":"x"} the estimate is 2 + 1 + 4 + 3 = 10, one more than
  // the text's length, because the last member has no comma.
  std::size_t estimate = 2;
  for (const auto& [name, value] : fields) estimate += name.size() + 4 + json_size_estimate(value);
  text.reserve(estimate);
  json::Writer out(text);
  out.begin_object();
  for (const auto& [name, value] : fields) {
    out.key(name);
    write_value(out, value);
  }
  out.end_object();
  return text;
}

json::Result<FieldValue::Object> document_source_from_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  if (!parsed->is_object())
    return std::unexpected(json::Error::invalid_type(json::describe_value(*parsed), "a map"));
  // The check above guarantees that from_json takes its object case, so the value is present and
  // of kind Object, and both dereferences hold.
  auto value = from_json(*parsed);
  return std::move(*value->get_if<FieldValue::Kind::Object>());
}

}  // namespace vimo::engine
