// The JSON text of a document's source, as the document store keeps it.
//
// Writing: texts and dates as strings, integers as JSON integers, floats in their shortest
// form (a NaN or an infinity has no JSON form and is written as null), booleans, arrays and
// objects as such; compact, members in name order.
// Reading: a JSON object whose strings become Text, booleans Boolean, integers BigInt (or
// UnsignedBigInt beyond the signed range), other numbers Double, arrays and objects
// likewise; a null member or element is left out. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "lib/engine/src/document/field_value.h"
#include "lib/json/error.h"

namespace vimo::engine {

std::string document_source_to_json(const FieldValue::Object& fields);

// Fails with the JSON reader's error, or "invalid type: ..., expected a map" when the text is
// not an object.
json::Result<FieldValue::Object> document_source_from_json(std::string_view text);

}  // namespace vimo::engine
