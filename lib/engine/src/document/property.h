// Property: one field of the engine's schema, and PropertyBuilder, which makes one.
//
// A Property is a plain record (copyable, comparable): field type, indexing switches,
// analyzer names for text, optional multi-fields and, exactly for objects, child fields.
// Its field id is set when the schema is frozen. Maps are ordered by the names' bytes, so
// every walk visits names in that order. Building and merging report a `SchemaError`,
// which is the schema's own error type and never an engine `Error`. A builder is used by
// one thread; a built Property is read-only data.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/engine/src/document/field_type.h"

namespace vimo::engine {

struct Property;
using PropertyMap = std::map<std::string, Property, std::less<>>;

struct Property {
  FieldType field_type = FieldType::Keyword;
  bool index = true;
  bool realtime = true;
  std::optional<IndexOptions> index_options;
  std::optional<std::string> analyzer;
  std::optional<std::string> search_analyzer;
  std::optional<PropertyMap> fields;      // multi-fields
  std::optional<PropertyMap> properties;  // child fields, present exactly for Object
  std::optional<std::uint16_t> field_id;  // set by Schema::freeze

  friend bool operator==(const Property&, const Property&) = default;
};

// The per-field record that the field indexes read (its field id and type).
using SchemaProperty = Property;

// What differs between two declarations of one field: the present field's attribute
// (`expected`) and the added one's (`found`).
struct ConflictKind {
  template <class T>
  struct Pair {
    T expected;
    T found;
    friend bool operator==(const Pair&, const Pair&) = default;
  };
  struct Ty : Pair<FieldType> {};
  struct Index : Pair<bool> {};
  struct Realtime : Pair<bool> {};
  struct IndexOptions : Pair<std::optional<engine::IndexOptions>> {};
  struct IndexAnalyzer : Pair<std::optional<std::string>> {};
  struct SearchAnalyzer : Pair<std::optional<std::string>> {};
  using Value = std::variant<Ty, Index, Realtime, IndexOptions, IndexAnalyzer, SearchAnalyzer>;

  Value value;

  std::string debug_string() const;
  friend bool operator==(const ConflictKind&, const ConflictKind&) = default;
};

// Failures of building and combining properties. Debug text only (see debug_string);
// to_string() returns the same so that test matchers and logs can show it.
struct SchemaError {
  struct UnknownParameter {
    std::string
        parameter;  // "analyzer", "search_analyzer", "index_options", "fields", "properties"
    FieldType field_type;
    friend bool operator==(const UnknownParameter&, const UnknownParameter&) = default;
  };
  struct MultiFieldNameContainDot {
    friend bool operator==(const MultiFieldNameContainDot&,
                           const MultiFieldNameContainDot&) = default;
  };
  struct TypeObjectCannotBeUsedInMultiField {
    friend bool operator==(const TypeObjectCannotBeUsedInMultiField&,
                           const TypeObjectCannotBeUsedInMultiField&) = default;
  };
  // The name is the system's own (sic).
  struct Conflcit {
    std::string field;
    ConflictKind conflict_in;
    friend bool operator==(const Conflcit&, const Conflcit&) = default;
  };
  struct ChainedFields {
    friend bool operator==(const ChainedFields&, const ChainedFields&) = default;
  };
  using Value = std::variant<UnknownParameter, MultiFieldNameContainDot,
                             TypeObjectCannotBeUsedInMultiField, Conflcit, ChainedFields>;

  Value value;

  std::string debug_string() const;
  std::string to_string() const { return debug_string(); }
  friend bool operator==(const SchemaError&, const SchemaError&) = default;
};

template <class T>
using SchemaResult = std::expected<T, SchemaError>;

// Checks one property: parameters allowed for its type, and its multi-fields.
SchemaResult<void> validate_property(const Property& property);

// Merges a second declaration (`added`) of the field at `path` into the present one.
SchemaResult<Property> merge_properties(std::string_view path, const Property& present,
                                        const Property& added);

// Inserts `property` at the dotted `path`, creating the objects on the way and merging
// with a field already there. `map` is unchanged when this fails.
SchemaResult<void> insert_property_by_path(PropertyMap& map, std::string_view path,
                                           Property property);

// Checks that a child map forms a consistent tree (each field valid, no conflicts).
SchemaResult<void> check_properties_consistency(const PropertyMap& map);

// The field at the dotted `path` of `map`, walking child maps; none when absent.
// Multi-fields are not found this way (see Schema::flat_fields).
const Property* property_by_path(const PropertyMap& map, std::string_view path);

class PropertyBuilder {
 public:
  // Index options default to DocsAndFreqsAndPositions for Keyword and Text; an Object
  // starts with an empty child map.
  PropertyBuilder(FieldType field_type, bool index, bool realtime);

  PropertyBuilder& set_index_options(std::optional<IndexOptions> options);
  SchemaResult<void> set_analyzer(std::string name);
  SchemaResult<void> set_search_analyzer(std::string name);
  // Adds a multi-field.
  SchemaResult<void> add_field(std::string name, Property field);
  // Adds a child field by dotted path (Object only).
  SchemaResult<void> add_property(std::string_view path, Property property);

  // Validates and hands out the property. An invalid property is a programming error and
  // stops the program ("invalid property"); a second build stops with "should be Some".
  Property build();

 private:
  Property& get();

  std::optional<Property> property_;
};

}  // namespace vimo::engine
