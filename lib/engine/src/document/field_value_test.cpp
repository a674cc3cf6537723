/*
 * Checks the text forms, kinds and equality of FieldValue, and the name and byte mappings of
 * FieldType. Display text is tested through a table of values with their expected strings; the
 * other tests assert single cases.
 */
#include "lib/engine/src/document/field_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/engine/src/document/field_type.h"

namespace vimo::engine {
namespace {

using V = FieldValue;

TEST(FieldValue, DisplayText) {
  struct Case {
    FieldValue value;
    std::string text;
  };
  // The table covers the integer limits, numbers that other formatters would print with an
  // exponent, the special float values and the containers. The smallest 64-bit integer is written
  // as a subtraction because its magnitude does not fit a long long literal. The object lists "b"
  // first but is expected to print "a" first, which pins the ordering by name.
  const Case cases[] = {
      {V::text("abc"), "abc"},
      {V::date("2024-01-01"), "2024-01-01"},
      {V::big_int(-9223372036854775807LL - 1), "-9223372036854775808"},
      {V::tiny_int(-5), "-5"},
      {V::byte(255), "255"},
      {V::unsigned_big_int(18446744073709551615ULL), "18446744073709551615"},
      {V::double_value(1.0), "1"},
      {V::double_value(0.1), "0.1"},
      {V::double_value(1e20), "100000000000000000000"},
      {V::double_value(1e-7), "0.0000001"},
      {V::float_value(0.1f), "0.1"},
      {V::double_value(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {V::double_value(-std::numeric_limits<double>::infinity()), "-inf"},
      {V::float_value(std::numeric_limits<float>::infinity()), "inf"},
      {V::boolean(true), "true"},
      {V::array({V::integer(1), V::integer(2)}), "1, 2"},
      {V::array({}), ""},
      {V::object({{"b", V::integer(2)}, {"a", V::text("x")}}), "a: xb: 2"},
  };
  // The debug text is added to a failure message, since it names the kind that the display text
  // leaves out.
  for (const auto& c : cases) EXPECT_EQ(c.value.to_string(), c.text) << c.value.debug_string();
}

TEST(FieldValue, DebugTextAndKinds) {
  EXPECT_EQ(V::text("a\"b").debug_string(), R"(Text("a\"b"))");
  EXPECT_EQ(V::double_value(1.0).debug_string(), "Double(1.0)");
  EXPECT_EQ(V::array({V::integer(1), V::boolean(false)}).debug_string(),
            "Array([Integer(1), Boolean(false)])");
  EXPECT_EQ(V::object({{"k", V::byte(7)}}).debug_string(), R"(Object({"k": Byte(7)}))");
  EXPECT_EQ(V::date("d").kind(), V::Kind::Date);
  // Same payload "d" but different kinds: variant equality compares the index first, so the two
  // are unequal.
  EXPECT_NE(V::date("d"), V::text("d"));
  ASSERT_NE(V::integer(3).get_if<V::Kind::Integer>(), nullptr);
  // The pointer leads into a temporary, which lives until the end of the full expression, so it
  // must be dereferenced right here.
  EXPECT_EQ(*V::integer(3).get_if<V::Kind::Integer>(), 3);
  EXPECT_EQ(V::integer(3).get_if<V::Kind::BigInt>(), nullptr);
}

TEST(FieldType, NamesAndBytes) {
  EXPECT_EQ(field_type_name(FieldType::Keyword), "keyword");
  EXPECT_EQ(field_type_name(FieldType::BigInt), "big_int");
  EXPECT_EQ(field_type_name(FieldType::UnsignedSmallInt), "unsigned_small_int");
  EXPECT_EQ(field_type_debug_name(FieldType::UnsignedBigInt), "UnsignedBigInt");
  EXPECT_EQ(field_type_byte(FieldType::Double), 12);
  // 15 is the last valid byte and 16 the first invalid one, so the pair pins the bound.
  EXPECT_EQ(field_type_from_byte(15), FieldType::Object);
  EXPECT_EQ(field_type_from_byte(16), std::nullopt);
  EXPECT_TRUE(is_numeric(FieldType::Integer));
  EXPECT_FALSE(is_numeric(FieldType::Boolean));
  EXPECT_EQ(static_cast<int>(IndexOptions::DocsAndFreqsAndPositionsAndOffsets), 15);
}

}  // namespace
}  // namespace vimo::engine
