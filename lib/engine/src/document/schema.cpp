/*
 * Turns a tree of declared fields into a numbered, read-only schema with lookup by full path.
 * Additions go into the tree until freezing, which checks it, writes ids into it and then copies
 * it into a flat map. The path set is built from that map. Accessors of the derived data stop the
 * program before freezing.
 */
#include "lib/engine/src/document/schema.h"

#include <algorithm>
#include <limits>

#include "lib/engine/src/document/internal/fatal.h"

namespace vimo::engine {
namespace {

// Copies each property whole, nested maps included, so ids must be assigned before this runs or
// the flat copies would lack them.
void flatten(const PropertyMap& map, const std::string& prefix, PropertyMap& flat) {
  for (const auto& [name, property] : map) {
    std::string path = prefix.empty() ? name : prefix + "." + name;
    flat.emplace(path, property);
    if (property.properties) flatten(*property.properties, path, flat);
    if (property.fields) flatten(*property.fields, path, flat);
  }
}

}  // namespace

bool PathSet::contains(std::string_view path) const {
  return std::binary_search(paths_.begin(), paths_.end(), path);
}

SchemaResult<void> Schema::add_property(std::string_view path, Property property) {
  if (frozen_) detail::fatal("Schema has been frozen, so you cannot do this");
  return insert_property_by_path(properties_, path, std::move(property));
}

void Schema::assign_ids(PropertyMap& map) {
  for (auto& [name, property] : map) {
    if (!property.field_id) {
      if (next_field_id_ == std::numeric_limits<std::uint16_t>::max()) {
        detail::fatal("too many fields: field ids are exhausted");
      }
      // The increment comes first, so ids run from 1 to 65535, and the check above keeps the
      // counter from wrapping to 0.
      property.field_id = ++next_field_id_;
    }
    if (property.properties) assign_ids(*property.properties);
    if (property.fields) assign_ids(*property.fields);
  }
}

void Schema::freeze() {
  if (frozen_) detail::fatal("trying to freeze a frozen Schema");
  if (properties_.empty()) {
    frozen_ = true;
    return;
  }
  if (!check_properties_consistency(properties_)) detail::fatal("invalid properties");
  assign_ids(properties_);
  PropertyMap flat;
  flatten(properties_, "", flat);
  std::vector<std::string> paths;
  paths.reserve(flat.size());
  // The flat map yields unique paths in byte order, which the binary search in PathSet::contains
  // relies on.
  for (const auto& [path, property] : flat) paths.push_back(path);
  flat_fields_ = std::move(flat);
  path_set_ = PathSet(std::move(paths));
  frozen_ = true;
}

const std::optional<PropertyMap>& Schema::flat_fields() const {
  if (!frozen_) detail::fatal("cannot proceed without freezing the Schema first");
  return flat_fields_;
}

const std::optional<PathSet>& Schema::path_set() const {
  if (!frozen_) detail::fatal("cannot proceed without freezing the Schema first");
  return path_set_;
}

}  // namespace vimo::engine
