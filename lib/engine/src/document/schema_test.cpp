/*
 * Tests how fields are declared, checked, numbered and looked up, from single builders up to
 * frozen schemas. Valid properties come from a builder, while invalid ones are made by changing
 * the finished record, because building one would stop the program. Expected errors are built as
 * values and compared whole, and the death tests cover misuse that ends the process.
 */
#include "lib/engine/src/document/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vimo::engine {
namespace {

using ::testing::ElementsAre;

// Realtime is fixed to true, so two results differ only by type and index flag. An Object gets an
// empty child map from the builder.
Property make(FieldType type, bool index = true) {
  return PropertyBuilder(type, index, true).build();
}

SchemaError conflict(std::string field, ConflictKind::Value kind) {
  return SchemaError{SchemaError::Conflcit{std::move(field), ConflictKind{std::move(kind)}}};
}
SchemaError unknown(std::string parameter, FieldType type) {
  return SchemaError{SchemaError::UnknownParameter{std::move(parameter), type}};
}

TEST(Schema, DottedPathsBuildObjects) {
  Schema schema;
  ASSERT_TRUE(schema.add_property("a.b", make(FieldType::Text)));
  ASSERT_TRUE(schema.add_property("a.c", make(FieldType::Integer)));
  const Property* a = schema.property_by_path("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->field_type, FieldType::Object);
  ASSERT_TRUE(a->properties);
  EXPECT_EQ(a->properties->size(), 2u);
  EXPECT_EQ(schema.property_by_path("a.c")->field_type, FieldType::Integer);
  EXPECT_EQ(schema.property_by_path("a.x"), nullptr);
  // The walk reaches a.b, a Text field without a child map, so it ends with null instead of
  // failing.
  EXPECT_EQ(schema.property_by_path("a.b.c"), nullptr);

  // This must be a copy: properties() returns a reference, and a reference would compare equal to
  // itself whatever the failed call did.
  auto before = schema.properties();
  auto result = schema.add_property("a", make(FieldType::Text));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), conflict("a", ConflictKind::Ty{{FieldType::Object, FieldType::Text}}));
  EXPECT_EQ(schema.properties(), before);  // unchanged by the failed call
}

TEST(Schema, AddErrors) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Property>> adds;
    SchemaError error;
    std::string debug;
  };
  Property unindexed = make(FieldType::Text, false);
  Property with_analyzer = make(FieldType::Text);
  with_analyzer.analyzer = "whitespace";
  // In the first case the path a.b needs a to be an object, so expected is Object although the
  // field present is Text, and found is that present type. In the other two the field itself is
  // declared twice, so expected holds the first declaration's value and found the second's.
  const Case cases[] = {
      {"text then child",
       {{"a", make(FieldType::Text)}, {"a.b", make(FieldType::Text)}},
       conflict("a", ConflictKind::Ty{{FieldType::Object, FieldType::Text}}),
       "Conflcit { field: \"a\", conflict_in: Ty { expected: Object, found: Text } }"},
      {"index flag",
       {{"x.y", make(FieldType::Text)}, {"x.y", unindexed}},
       conflict("x.y", ConflictKind::Index{{true, false}}),
       "Conflcit { field: \"x.y\", conflict_in: Index { expected: true, found: false } }"},
      {"analyzer",
       {{"t", make(FieldType::Text)}, {"t", with_analyzer}},
       conflict("t", ConflictKind::IndexAnalyzer{{std::nullopt, "whitespace"}}),
       "Conflcit { field: \"t\", conflict_in: IndexAnalyzer { expected: None, found: "
       "Some(\"whitespace\") } }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Schema schema;
    SchemaResult<void> last;
    // Each add overwrites the result, so the assertions below see the last one, which is the
    // conflicting declaration in each case.
    for (const auto& [path, property] : c.adds) last = schema.add_property(path, property);
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error(), c.error);
    EXPECT_EQ(last.error().debug_string(), c.debug);
  }
}

TEST(Schema, SameDeclarationTwiceIsOneField) {
  Schema schema;
  ASSERT_TRUE(schema.add_property("a", make(FieldType::Keyword)));
  ASSERT_TRUE(schema.add_property("a", make(FieldType::Keyword)));
  EXPECT_EQ(schema.properties().size(), 1u);
}

// Each rejected call must leave its builder usable: the keyword builder still builds after three
// refusals, and the text builder accepts raw after three others.
TEST(PropertyBuilder, ParameterChecks) {
  PropertyBuilder keyword(FieldType::Keyword, true, true);
  EXPECT_EQ(keyword.set_analyzer("standard").error(), unknown("analyzer", FieldType::Keyword));
  EXPECT_EQ(keyword.set_search_analyzer("standard").error(),
            unknown("search_analyzer", FieldType::Keyword));
  EXPECT_EQ(keyword.add_property("x", make(FieldType::Text)).error(),
            unknown("properties", FieldType::Keyword));
  EXPECT_EQ(keyword.build().index_options, IndexOptions::DocsAndFreqsAndPositions);

  PropertyBuilder text(FieldType::Text, true, true);
  EXPECT_EQ(text.add_field("raw.x", make(FieldType::Keyword)).error(),
            SchemaError{SchemaError::MultiFieldNameContainDot{}});
  EXPECT_EQ(text.add_field("o", make(FieldType::Object)).error(),
            SchemaError{SchemaError::TypeObjectCannotBeUsedInMultiField{}});
  // The chain is set on the record directly, giving a multi-field that has multi-fields of its
  // own.
  Property chained = make(FieldType::Keyword);
  chained.fields = PropertyMap{{"k", make(FieldType::Keyword)}};
  EXPECT_EQ(text.add_field("c", chained).error(), SchemaError{SchemaError::ChainedFields{}});
  ASSERT_TRUE(text.add_field("raw", make(FieldType::Keyword)));
  // Adding a name again merges it with the multi-field already there, so the differing type is
  // reported as a conflict under the bare name raw.
  EXPECT_EQ(text.add_field("raw", make(FieldType::Integer)).error(),
            conflict("raw", ConflictKind::Ty{{FieldType::Keyword, FieldType::Integer}}));

  PropertyBuilder object(FieldType::Object, true, true);
  EXPECT_EQ(object.add_field("raw", make(FieldType::Keyword)).error(),
            unknown("fields", FieldType::Object));
  EXPECT_EQ(make(FieldType::Integer).index_options, std::nullopt);
}

// Calls the validation directly and gets errors back as values, where PropertyBuilder::build would
// stop the program on the same properties.
TEST(PropertyValidation, Table) {
  struct Case {
    const char* name;
    Property property;
    std::optional<SchemaError> error;
  };
  Property keyword_with_options = make(FieldType::Keyword);
  keyword_with_options.index_options = IndexOptions::Docs;
  Property integer_with_options = make(FieldType::Integer);
  integer_with_options.index_options = IndexOptions::Docs;
  Property keyword_with_analyzer = make(FieldType::Keyword);
  keyword_with_analyzer.analyzer = "standard";
  Property integer_with_children = make(FieldType::Integer);
  // An empty child map is enough to be rejected, since its presence counts and not its size.
  integer_with_children.properties = PropertyMap{};
  const Case cases[] = {
      {"keyword options", keyword_with_options, std::nullopt},
      {"integer options", integer_with_options, unknown("index_options", FieldType::Integer)},
      {"keyword analyzer", keyword_with_analyzer, unknown("analyzer", FieldType::Keyword)},
      {"integer children", integer_with_children, unknown("properties", FieldType::Integer)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = validate_property(c.property);
    if (c.error) {
      // A failed ASSERT returns from the whole test, so the error is not read from a successful
      // result, but later cases are then skipped.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result);
    }
  }
}

// Adds b.c before a to show that ids follow names and not the order of adding. The walk numbers a
// as 1, its multi-field a.raw as 2, the implicitly created object b as 3 and its child b.c as 4.
TEST(Schema, FreezeNumbersAndFlattens) {
  Schema schema;
  PropertyBuilder a(FieldType::Text, true, true);
  ASSERT_TRUE(a.add_field("raw", make(FieldType::Keyword)));
  ASSERT_TRUE(schema.add_property("b.c", make(FieldType::Integer)));
  ASSERT_TRUE(schema.add_property("a", a.build()));
  schema.freeze();
  ASSERT_TRUE(schema.frozen());
  const auto& flat = schema.flat_fields();
  ASSERT_TRUE(flat);
  std::vector<std::pair<std::string, int>> ids;
  for (const auto& [path, property] : *flat) ids.emplace_back(path, *property.field_id);
  EXPECT_THAT(
      ids, ElementsAre(std::pair<std::string, int>{"a", 1}, std::pair<std::string, int>{"a.raw", 2},
                       std::pair<std::string, int>{"b", 3}, std::pair<std::string, int>{"b.c", 4}));
  ASSERT_TRUE(schema.path_set());
  EXPECT_TRUE(schema.path_set()->contains("a.raw"));
  EXPECT_FALSE(schema.path_set()->contains("raw"));
  // Reads the tree instead of the flat map, which shows that the id was written to the original
  // and not just to the flat copy.
  EXPECT_EQ(schema.property_by_path("b.c")->field_id, 4);
}

// The accessors return here instead of stopping the program, so the empty schema does count as
// frozen, with nothing derived from it.
TEST(Schema, EmptySchemaFreezes) {
  Schema schema;
  schema.freeze();
  EXPECT_FALSE(schema.flat_fields());
  EXPECT_FALSE(schema.path_set());
}

// EXPECT_DEATH runs each statement in a child process and matches its error output against the
// text, so the schemas and builders are created inside the statement and the test process
// survives.
TEST(SchemaDeathTest, MisuseStops) {
  EXPECT_DEATH(
      {
        Schema schema;
        schema.freeze();
        schema.freeze();
      },
      "trying to freeze a frozen Schema");
  EXPECT_DEATH(
      {
        Schema schema;
        schema.freeze();
        (void)schema.add_property("a", make(FieldType::Text));
      },
      "Schema has been frozen, so you cannot do this");
  EXPECT_DEATH((void)Schema().flat_fields(), "cannot proceed without freezing the Schema first");
  EXPECT_DEATH(
      {
        PropertyBuilder builder(FieldType::Text, true, true);
        builder.build();
        builder.build();
      },
      "should be Some");
  // set_index_options returns the builder and has no way to report an error, so options on an
  // Integer field come to light only when build validates the property.
  EXPECT_DEATH(
      {
        PropertyBuilder builder(FieldType::Integer, true, true);
        builder.set_index_options(IndexOptions::Docs);
        builder.build();
      },
      "invalid property");
}

}  // namespace
}  // namespace vimo::engine
