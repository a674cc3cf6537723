/*
 * Maps field types and index options to their names, and stored bytes back to field types. Type
 * names come from a table indexed by the type's byte, while index options go through a switch.
 */
#include "lib/engine/src/document/field_type.h"

#include <array>

namespace vimo::engine {
namespace {

struct Names {
  std::string_view display;
  std::string_view debug;
};

// The position in this table is the stored type byte, so the rows must keep the order of the
// FieldType enumerators.
constexpr std::array<Names, kFieldTypeCount> kNames{{
    {"keyword", "Keyword"},
    {"text", "Text"},
    {"date", "Date"},
    {"integer", "Integer"},
    {"big_int", "BigInt"},
    {"small_int", "SmallInt"},
    {"tiny_int", "TinyInt"},
    {"unsigned_big_int", "UnsignedBigInt"},
    {"unsigned_integer", "UnsignedInteger"},
    {"unsigned_small_int", "UnsignedSmallInt"},
    {"byte", "Byte"},
    {"float", "Float"},
    {"double", "Double"},
    {"boolean", "Boolean"},
    {"array", "Array"},
    {"object", "Object"},
}};

}  // namespace

std::optional<FieldType> field_type_from_byte(std::uint8_t byte) {
  // The bound check must come before the cast, since the result may be used as an index into
  // kNames.
  if (byte >= kFieldTypeCount) return std::nullopt;
  return static_cast<FieldType>(byte);
}

std::string_view field_type_name(FieldType type) { return kNames[field_type_byte(type)].display; }

std::string_view field_type_debug_name(FieldType type) {
  return kNames[field_type_byte(type)].debug;
}

std::string_view index_options_debug_name(IndexOptions options) {
  switch (options) {
    case IndexOptions::None:
      return "None";
    case IndexOptions::Docs:
      return "Docs";
    case IndexOptions::DocsAndFreqs:
      return "DocsAndFreqs";
    case IndexOptions::DocsAndFreqsAndPositions:
      return "DocsAndFreqsAndPositions";
    case IndexOptions::DocsAndFreqsAndPositionsAndOffsets:
      return "DocsAndFreqsAndPositionsAndOffsets";
  }
  // Reached just for a value that is none of the enumerators, such as 2 cast to IndexOptions.
  return "?";
}

}  // namespace vimo::engine
