/*
 * Pins down how JSON values behave once parsed or built from native types. Numbers go through
 * `Number::from_text` or a `Value` constructor and are compared by exact text. Objects are filled,
 * changed and copied to show that order and lookup stay in step, and parsed documents show what
 * equality ignores.
 */
#include "lib/json/value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "lib/json/reader.h"
#include "lib/json/writer.h"

namespace vimo::json {
namespace {

TEST(Number, IntegerAndFloatAccess) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
    double f64;
  };
  // Integer access follows the spelling, not the value: "1e3" is a whole number yet gives no
  // integer. "1e400" fits the grammar, so it parses and overflows to infinity only when read as a
  // double.
  for (const Case& c : std::initializer_list<Case>{
           {"7", 7, 7u, 7.0},
           {"-3", -3, std::nullopt, -3.0},
           {"7.0", std::nullopt, std::nullopt, 7.0},
           {"1e3", std::nullopt, std::nullopt, 1000.0},
           {"18446744073709551615", std::nullopt, std::numeric_limits<std::uint64_t>::max(),
            18446744073709551615.0},
           {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), std::nullopt,
            -9223372036854775808.0},
           {"1e400", std::nullopt, std::nullopt, std::numeric_limits<double>::infinity()},
       }) {
    auto n = Number::from_text(c.text);
    ASSERT_TRUE(n.has_value()) << c.text;
    EXPECT_EQ(n->as_i64(), c.i64) << c.text;
    EXPECT_EQ(n->as_u64(), c.u64) << c.text;
    EXPECT_EQ(n->as_f64(), c.f64) << c.text;
    EXPECT_EQ(n->text(), c.text);
  }
  for (std::string_view bad : {"", "01", "1.", ".5", "+1", "1e", "--1", "1 "}) {
    EXPECT_FALSE(Number::from_text(bad).has_value()) << bad;
  }
}

TEST(Number, BuiltFromNativeValues) {
  EXPECT_EQ(Value(5).as_number().text(), "5");
  EXPECT_EQ(Value(std::uint64_t{18446744073709551615u}).as_number().text(), "18446744073709551615");
  EXPECT_EQ(Value(0.1).as_number().text(), "0.1");
  // The ".0" keeps the value a float when the text is read again, since "2" would give integer
  // access.
  EXPECT_EQ(Value(2.0).as_number().text(), "2.0");
  EXPECT_EQ(Value(1e20).as_number().text(), "1e20");
  EXPECT_TRUE(Value(std::numeric_limits<double>::quiet_NaN()).is_null());
}

TEST(Object, KeepsInsertionOrderAcrossIndexThreshold) {
  Object o;
  // Keys go in from k99 down to k0, so key k<i> sits at position 99 - i; k50 is at 49.
  for (int i = 99; i >= 0; --i) o.insert_or_assign("k" + std::to_string(i), i);
  o.insert_or_assign("k50", "again");  // keeps its position
  ASSERT_EQ(o.size(), 100u);
  EXPECT_EQ(o.begin()->key, "k99");
  EXPECT_EQ((o.begin() + 49)->key, "k50");
  EXPECT_EQ(*o.find("k50"), Value("again"));
  EXPECT_TRUE(o.erase("k99"));
  EXPECT_FALSE(o.erase("k99"));
  EXPECT_EQ(o.begin()->key, "k98");
  // k0 moved from position 99 to 98 when the first entry was erased, so lookup must follow the
  // shift.
  EXPECT_EQ(*o.find("k0"), Value(0));
  Object copy = o;
  EXPECT_EQ(copy, o);
  EXPECT_EQ(*copy.find("k1"), Value(1));
  o["new"] = true;
  EXPECT_EQ((o.end() - 1)->key, "new");
}

TEST(Value, EqualityRules) {
  EXPECT_EQ(parse(R"({"a":1,"b":[true]})").value(), parse(R"({"b":[true],"a":1})").value());
  EXPECT_NE(parse("1.0").value(), parse("1").value());  // numbers compare by text
  EXPECT_NE(parse("[1,2]").value(), parse("[2,1]").value());
  EXPECT_EQ(parse(R"({"a":1})").value().find("a")->as_i64(), 1);
  // `find` on a value that is not an object gives a null pointer instead of failing.
  EXPECT_EQ(parse("[]").value().find("a"), nullptr);
}

}  // namespace
}  // namespace vimo::json
