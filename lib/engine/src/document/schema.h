// Schema: the tree of fields of one index, open while fields are added, then frozen.
//
// Fields are added by dotted paths (a.b.c creates or reuses the objects a and a.b). Freezing
// numbers every field with a u16 id (depth first in name order, multi-fields after the
// field's last descendant), builds the flat map from full path to field and the set of all
// paths. The ids depend only on names and nesting, so an index directory that stores data
// under field ids stays readable across runs. A schema is built and frozen by one thread;
// a frozen schema is read-only and may be shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/src/document/property.h"

namespace vimo::engine {

// The set of a frozen schema's full paths, in byte order.
class PathSet {
 public:
  PathSet() = default;
  // REQUIRES: `paths` ascending and without duplicates.
  explicit PathSet(std::vector<std::string> paths) : paths_(std::move(paths)) {}

  bool contains(std::string_view path) const;
  const std::vector<std::string>& paths() const { return paths_; }
  std::size_t size() const { return paths_.size(); }

 private:
  std::vector<std::string> paths_;
};

class Schema {
 public:
  Schema() = default;

  // Inserts `property` at the dotted `path`. Fails with the conflict when the path crosses
  // a field that is not an object or redeclares a field differently; the schema is then
  // unchanged. Stops the program when the schema is frozen.
  SchemaResult<void> add_property(std::string_view path, Property property);

  // Numbers the fields, flattens them and builds the path set. Stops the program when the
  // schema is already frozen or its properties are inconsistent.
  void freeze();

  bool frozen() const { return frozen_; }
  const PropertyMap& properties() const { return properties_; }
  std::uint16_t next_field_id() const { return next_field_id_; }

  // Full path -> field; none when the schema has no properties.
  // REQUIRES: frozen (stops the program otherwise).
  const std::optional<PropertyMap>& flat_fields() const;
  // The set of all full paths; none when the schema has no properties.
  // REQUIRES: frozen.
  const std::optional<PathSet>& path_set() const;

  // The field at a dotted path of the tree (not multi-fields); none when absent.
  const Property* property_by_path(std::string_view path) const {
    return engine::property_by_path(properties_, path);
  }

 private:
  void assign_ids(PropertyMap& map);

  PropertyMap properties_;
  std::uint16_t next_field_id_ = 0;
  bool frozen_ = false;
  std::optional<PropertyMap> flat_fields_;
  std::optional<PathSet> path_set_;
};

}  // namespace vimo::engine
