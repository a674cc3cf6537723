// IndexDocument: a document as it is handed to the writer and returned by a search.
//
// Its identity is an id, a key, both or neither; its value tree is a map of top-level
// field names to values. A plain value owned by whoever holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/engine/src/document/field_value.h"

namespace vimo::engine {

struct IndexDocument {
  std::optional<std::uint32_t> id;
  std::optional<std::string> key;
  std::optional<float> score;  // set on documents returned by a search
  FieldValue::Object fields;

  friend bool operator==(const IndexDocument&, const IndexDocument&) = default;
};

}  // namespace vimo::engine
