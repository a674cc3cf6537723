/*
 * Builds, validates, merges and looks up schema properties, which form a tree: objects hold child
 * properties, other types may hold multi-fields. PropertyBuilder collects one property and build()
 * hands it out after a final check. Inserting by dotted path walks or creates the objects on the
 * way, and merge_properties combines two definitions of the same field, recursing through
 * merge_maps. Errors come back as SchemaResult values, except in the builder, which treats use
 * after build() and an invalid finished property as fatal.
 */
#include "lib/engine/src/document/property.h"

#include <fmt/format.h>

#include "lib/engine/src/document/debug_text.h"
#include "lib/engine/src/document/internal/fatal.h"

namespace vimo::engine {
namespace {

// One overload for each type that a conflict's expected and found values can have, so
// ConflictKind::debug_string can format them all with the same call.
std::string debug_of(FieldType v) { return std::string(field_type_debug_name(v)); }
std::string debug_of(bool v) { return v ? "true" : "false"; }
std::string debug_of(const std::optional<IndexOptions>& v) {
  return v ? fmt::format("Some({})", index_options_debug_name(*v)) : "None";
}
std::string debug_of(const std::optional<std::string>& v) { return debug_optional_text(v); }

SchemaError unknown(std::string parameter, FieldType type) {
  return SchemaError{SchemaError::UnknownParameter{std::move(parameter), type}};
}

SchemaError conflict(std::string_view field, ConflictKind::Value kind) {
  return SchemaError{SchemaError::Conflcit{std::string(field), ConflictKind{std::move(kind)}}};
}

// Checks a multi-field before it is added or validated: name, type, no chains.
SchemaResult<void> check_multi_field(std::string_view name, const Property& field) {
  if (name.find('.') != std::string_view::npos) {
    return std::unexpected(SchemaError{SchemaError::MultiFieldNameContainDot{}});
  }
  if (field.field_type == FieldType::Object) {
    return std::unexpected(SchemaError{SchemaError::TypeObjectCannotBeUsedInMultiField{}});
  }
  // Presence of the map is what counts, so even an empty one is refused.
  if (field.fields) return std::unexpected(SchemaError{SchemaError::ChainedFields{}});
  return {};
}

// Merges `added` into `present` (both optional maps); names in both are merged with
// `path_of(name)` as their path.
template <class PathOf>
SchemaResult<std::optional<PropertyMap>> merge_maps(const std::optional<PropertyMap>& present,
                                                    const std::optional<PropertyMap>& added,
                                                    PathOf path_of) {
  // With nothing to add, the present side is returned as it is, so an unset map stays unset and
  // does not turn into an empty one.
  if (!added) return present;
  PropertyMap merged = present.value_or(PropertyMap{});
  for (const auto& [name, field] : *added) {
    auto it = merged.find(name);
    if (it == merged.end()) {
      // A name new to the present side is copied over without any comparison.
      merged.emplace(name, field);
      continue;
    }
    // Recursion goes through merge_properties, which calls back here for the next level. Work is
    // done on a copy, so a conflict deep in the tree leaves both inputs unchanged.
    auto result = merge_properties(path_of(name), it->second, field);
    if (!result) return std::unexpected(std::move(result).error());
    it->second = std::move(*result);
  }
  return merged;
}

// The object made for a missing path segment. Its flags matter later: defining the same object
// explicitly with index or realtime off conflicts with this one.
Property new_object() {
  Property object;
  object.field_type = FieldType::Object;
  object.index = true;
  object.realtime = true;
  object.properties = PropertyMap{};
  return object;
}

}  // namespace

// The name is chosen from the alternative's type, and the values by the debug_of overloads.
// Doubled braces are fmt's escape for a literal brace, giving text such as Ty { expected: Text,
// found: Date }.
std::string ConflictKind::debug_string() const {
  return std::visit(
      [](const auto& kind) {
        using T = std::decay_t<decltype(kind)>;
        const char* name = std::is_same_v<T, Ty>              ? "Ty"
                           : std::is_same_v<T, Index>         ? "Index"
                           : std::is_same_v<T, Realtime>      ? "Realtime"
                           : std::is_same_v<T, IndexOptions>  ? "IndexOptions"
                           : std::is_same_v<T, IndexAnalyzer> ? "IndexAnalyzer"
                                                              : "SearchAnalyzer";
        return fmt::format("{} {{ expected: {}, found: {} }}", name, debug_of(kind.expected),
                           debug_of(kind.found));
      },
      value);
}

std::string SchemaError::debug_string() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, UnknownParameter>) {
          return fmt::format("UnknownParameter {{ parameter: {}, field_type: {} }}",
                             debug_quote(v.parameter), field_type_debug_name(v.field_type));
        } else if constexpr (std::is_same_v<T, MultiFieldNameContainDot>) {
          return "MultiFieldNameContainDot";
        } else if constexpr (std::is_same_v<T, TypeObjectCannotBeUsedInMultiField>) {
          return "TypeObjectCannotBeUsedInMultiField";
        } else if constexpr (std::is_same_v<T, Conflcit>) {
          return fmt::format("Conflcit {{ field: {}, conflict_in: {} }}", debug_quote(v.field),
                             v.conflict_in.debug_string());
        } else {
          return "ChainedFields";
        }
      },
      value);
}

// Checks which parameters the type permits and stops at the first error. Child properties of an
// object are not visited here; check_properties_consistency does that.
SchemaResult<void> validate_property(const Property& property) {
  FieldType type = property.field_type;
  if (type != FieldType::Text) {
    if (property.analyzer) return std::unexpected(unknown("analyzer", type));
    if (property.search_analyzer) return std::unexpected(unknown("search_analyzer", type));
  }
  // Text and Keyword are the two types that accept index options. Being unset passes for every
  // type.
  if (type != FieldType::Text && type != FieldType::Keyword && property.index_options) {
    return std::unexpected(unknown("index_options", type));
  }
  if (type == FieldType::Object) {
    if (property.fields) return std::unexpected(unknown("fields", FieldType::Object));
    return {};
  }
  if (property.properties) return std::unexpected(unknown("properties", type));
  if (property.fields) {
    for (const auto& [name, field] : *property.fields) {
      // The structural check runs first and rejects a multi-field with fields of its own, so the
      // recursion below goes just one level deep.
      if (auto ok = check_multi_field(name, field); !ok) return ok;
      if (auto ok = validate_property(field); !ok) return ok;
    }
  }
  return {};
}

// Two definitions merge when their own settings are equal; the maps below them may differ and are
// united. An optional setting that is set on one side and unset on the other is a conflict too.
// The first difference in the order of these tests is the one reported, with the present value as
// expected and the added one as found.
SchemaResult<Property> merge_properties(std::string_view path, const Property& present,
                                        const Property& added) {
  using K = ConflictKind;
  if (present.field_type != added.field_type) {
    return std::unexpected(conflict(path, K::Ty{{present.field_type, added.field_type}}));
  }
  if (present.index != added.index) {
    return std::unexpected(conflict(path, K::Index{{present.index, added.index}}));
  }
  if (present.realtime != added.realtime) {
    return std::unexpected(conflict(path, K::Realtime{{present.realtime, added.realtime}}));
  }
  if (present.index_options != added.index_options) {
    return std::unexpected(
        conflict(path, K::IndexOptions{{present.index_options, added.index_options}}));
  }
  if (present.analyzer != added.analyzer) {
    return std::unexpected(conflict(path, K::IndexAnalyzer{{present.analyzer, added.analyzer}}));
  }
  if (present.search_analyzer != added.search_analyzer) {
    return std::unexpected(
        conflict(path, K::SearchAnalyzer{{present.search_analyzer, added.search_analyzer}}));
  }
  Property merged = present;
  // The path marks which kind of child conflicts: multi-field "raw" of "title" is reported as
  // "title(field=raw)", while child "name" of object "user" is "user.name".
  auto fields = merge_maps(present.fields, added.fields, [&](const std::string& name) {
    return fmt::format("{}(field={})", path, name);
  });
  if (!fields) return std::unexpected(std::move(fields).error());
  merged.fields = std::move(*fields);
  auto children = merge_maps(present.properties, added.properties, [&](const std::string& name) {
    return fmt::format("{}.{}", path, name);
  });
  if (!children) return std::unexpected(std::move(children).error());
  merged.properties = std::move(*children);
  return merged;
}

// For "a.b.c" the loop steps through the objects "a" and "b", and the rest, "c", is the name to
// insert. An existing "c" is merged with the new definition; a missing one takes the property as
// given.
SchemaResult<void> insert_property_by_path(PropertyMap& map, std::string_view path,
                                           Property property) {
  // Nothing is changed before the last check has passed: a failure can only come from a
  // field that exists, and once a segment is missing everything below it is new.
  PropertyMap* current = &map;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) break;
    std::string_view segment = path.substr(start, dot - start);
    auto it = current->find(segment);
    if (it == current->end()) {
      it = current->emplace(std::string(segment), new_object()).first;
    } else if (it->second.field_type != FieldType::Object) {
      // The error names the path up to the blocking field. Inserting "a.b.c" when "a.b" is a Text
      // reports "a.b", expected Object, found Text.
      return std::unexpected(conflict(
          path.substr(0, dot), ConflictKind::Ty{{FieldType::Object, it->second.field_type}}));
    }
    // An object may come without a child map, so give it one before descending.
    if (!it->second.properties) it->second.properties = PropertyMap{};
    current = &*it->second.properties;
    start = dot + 1;
  }
  std::string_view last = path.substr(start);
  auto it = current->find(last);
  if (it == current->end()) {
    current->emplace(std::string(last), std::move(property));
    return {};
  }
  auto merged = merge_properties(path, it->second, property);
  if (!merged) return std::unexpected(std::move(merged).error());
  // The stored property is replaced after the merge has succeeded, so a conflict leaves it as it
  // was.
  it->second = std::move(*merged);
  return {};
}

// Finds clashes between names of one level by replaying them into an empty tree, where dotted
// names unfold into objects. A Text "a" beside "a.b" fails in either order, since "a.b" needs "a"
// to be an object. Each nested level gets a scratch tree of its own.
SchemaResult<void> check_properties_consistency(const PropertyMap& map) {
  PropertyMap scratch;
  for (const auto& [name, property] : map) {
    // Inserting does not check parameters, so each property is validated on its own first.
    if (auto ok = validate_property(property); !ok) return ok;
    if (property.field_type == FieldType::Object && property.properties) {
      if (auto ok = check_properties_consistency(*property.properties); !ok) return ok;
    }
    if (auto ok = insert_property_by_path(scratch, name, property); !ok) return ok;
  }
  return {};
}

// Returns a pointer into the given map, or nullptr when a segment is missing or a field on the way
// has no child map. Multi-fields are not searched. The path is split at every dot, so an entry
// stored under a name that itself contains a dot is not found.
const Property* property_by_path(const PropertyMap& map, std::string_view path) {
  const PropertyMap* current = &map;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = path.find('.', start);
    std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    auto it = current->find(segment);
    if (it == current->end()) return nullptr;
    if (dot == std::string_view::npos) return &it->second;
    if (!it->second.properties) return nullptr;
    current = &*it->second.properties;
    start = dot + 1;
  }
}

// Keyword and Text start with index options set, whatever the index flag says. Objects start with
// an empty child map.
PropertyBuilder::PropertyBuilder(FieldType field_type, bool index, bool realtime) {
  Property p;
  p.field_type = field_type;
  p.index = index;
  p.realtime = realtime;
  if (field_type == FieldType::Keyword || field_type == FieldType::Text) {
    p.index_options = IndexOptions::DocsAndFreqsAndPositions;
  }
  if (field_type == FieldType::Object) p.properties = PropertyMap{};
  property_ = std::move(p);
}

Property& PropertyBuilder::get() {
  // property_ is empty once build() has run, so any further use of the builder ends up here.
  if (!property_) detail::fatal("should be Some");
  return *property_;
}

// Accepts any type without complaint; options on a type other than Text or Keyword surface as a
// fatal error in build(). Passing nullopt clears the default.
PropertyBuilder& PropertyBuilder::set_index_options(std::optional<IndexOptions> options) {
  get().index_options = options;
  return *this;
}

// The type is checked before anything is stored, so a refused call leaves the builder as it was.
SchemaResult<void> PropertyBuilder::set_analyzer(std::string name) {
  Property& p = get();
  if (p.field_type != FieldType::Text) return std::unexpected(unknown("analyzer", p.field_type));
  p.analyzer = std::move(name);
  return {};
}

SchemaResult<void> PropertyBuilder::set_search_analyzer(std::string name) {
  Property& p = get();
  if (p.field_type != FieldType::Text) {
    return std::unexpected(unknown("search_analyzer", p.field_type));
  }
  p.search_analyzer = std::move(name);
  return {};
}

// Adds a multi-field, or merges it when the name is already taken. The checks here cover its name,
// type and nesting; its own parameters, such as an analyzer on a non-Text field, are checked in
// build().
SchemaResult<void> PropertyBuilder::add_field(std::string name, Property field) {
  Property& p = get();
  if (name.find('.') != std::string::npos) {
    return std::unexpected(SchemaError{SchemaError::MultiFieldNameContainDot{}});
  }
  if (field.field_type == FieldType::Object) {
    return std::unexpected(SchemaError{SchemaError::TypeObjectCannotBeUsedInMultiField{}});
  }
  if (p.field_type == FieldType::Object)
    return std::unexpected(unknown("fields", FieldType::Object));
  if (field.fields) return std::unexpected(SchemaError{SchemaError::ChainedFields{}});
  if (p.fields) {
    if (auto it = p.fields->find(name); it != p.fields->end()) {
      // The multi-field's bare name serves as the conflict path, since the builder does not know
      // the name of its own property.
      auto merged = merge_properties(name, it->second, field);
      if (!merged) return std::unexpected(std::move(merged).error());
      it->second = std::move(*merged);
      return {};
    }
  } else {
    // The map is created when the first multi-field has passed the checks, so a property without
    // any keeps it unset.
    p.fields = PropertyMap{};
  }
  p.fields->emplace(std::move(name), std::move(field));
  return {};
}

// The path may be dotted: adding "a.b" to an object also creates the object "a" if it is missing.
SchemaResult<void> PropertyBuilder::add_property(std::string_view path, Property property) {
  Property& p = get();
  if (p.field_type != FieldType::Object)
    return std::unexpected(unknown("properties", p.field_type));
  if (!p.properties) p.properties = PropertyMap{};
  return insert_property_by_path(*p.properties, path, std::move(property));
}

Property PropertyBuilder::build() {
  Property property = std::move(get());
  // Moving out of the optional does not empty it, so the reset is what makes get() detect later
  // use.
  property_.reset();
  // This is the one point where the whole property is checked, including settings the setters
  // accepted unchecked. Children of an object are checked in a second step, because
  // validate_property does not visit them.
  auto ok = validate_property(property);
  if (ok && property.field_type == FieldType::Object && property.properties) {
    ok = check_properties_consistency(*property.properties);
  }
  if (!ok) detail::fatal(fmt::format("invalid property: {}", ok.error().debug_string()));
  return property;
}

}  // namespace vimo::engine
