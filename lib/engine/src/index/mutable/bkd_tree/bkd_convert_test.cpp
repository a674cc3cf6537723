/*
 * Pins down the numeric rules that BKD keys rest on, from the bottom up: first the casts and text
 * grammars, then document values, tree inserts, query keys and range bounds, and last the key type
 * traits. Many expected values sit right at the edge of a type's range or at a rounding tie, where
 * a small change in a comparison or in the order of readings would show. The document and query
 * tests partly use the same texts, because a stored number and a searched number have to reach the
 * same key.
 */
#include "lib/engine/src/index/mutable/bkd_tree/bkd_convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "lib/engine/src/index/mutable/bkd_tree/num_cast.h"
#include "lib/engine/src/index/mutable/bkd_tree/number_text.h"
#include "tests/support/result_matchers.h"

namespace vimo::engine {
namespace {

using ::testing::Optional;
using ::vimo::testing::IsErrorWithText;
using ::vimo::testing::IsOk;
using ::vimo::testing::IsOkAndHolds;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();
// A typed empty optional, used in the grammar table for texts that have no signed 64-bit reading.
constexpr std::optional<std::int64_t> kNone;

TEST(NumCast, IntegersConvertOnlyWhenTheyFit) {
  EXPECT_EQ(num_cast<std::uint8_t>(300), std::nullopt);
  EXPECT_EQ(num_cast<std::uint32_t>(-1), std::nullopt);
  EXPECT_EQ(num_cast<std::int8_t>(-128), std::optional<std::int8_t>(-128));
  // The value is refused, not wrapped: a plain cast would turn the largest u64 into -1.
  EXPECT_EQ(num_cast<std::int64_t>(std::numeric_limits<std::uint64_t>::max()), std::nullopt);
  EXPECT_EQ(num_cast<std::uint64_t>(std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
  // 2^24 + 1 lies midway between two floats and goes to the even one, 2^24. Integers bound for a
  // float key are therefore rounded, not refused.
  EXPECT_EQ(num_cast<float>(16777217), 16777216.0f);
  // 2^64 - 1 has no exact double and rounds up to 2^64.
  EXPECT_EQ(num_cast<double>(std::numeric_limits<std::uint64_t>::max()), 18446744073709551616.0);
}

// The range test applies to the truncated value. For u8 that admits everything strictly between -1
// and 256, so 255.9 and -0.5 pass while -1.0 and 256.0 do not.
TEST(NumCast, FloatsTruncateTowardZeroWithinRange) {
  EXPECT_EQ(num_cast<std::uint8_t>(255.9), std::optional<std::uint8_t>(255));
  EXPECT_EQ(num_cast<std::uint8_t>(-0.5), std::optional<std::uint8_t>(0));
  EXPECT_EQ(num_cast<std::uint8_t>(-1.0), std::nullopt);
  EXPECT_EQ(num_cast<std::uint8_t>(256.0), std::nullopt);
  EXPECT_EQ(num_cast<std::int8_t>(-129.0), std::nullopt);
  EXPECT_EQ(num_cast<std::int8_t>(-128.7), std::optional<std::int8_t>(-128));
  EXPECT_EQ(num_cast<std::int32_t>(2147483647.9), std::optional<std::int32_t>(2147483647));
  EXPECT_EQ(num_cast<std::int32_t>(2147483648.0), std::nullopt);
  // Below the smallest i32, yet truncation brings it back to -2147483648, so it is accepted.
  EXPECT_EQ(num_cast<std::int32_t>(-2147483648.9), std::optional<std::int32_t>(-2147483648));
  EXPECT_EQ(num_cast<std::int32_t>(-2147483648.0f), std::optional<std::int32_t>(-2147483648));
  // The largest i64 is not a double and would round to 2^63, so an inclusive comparison against it
  // would wrongly let this value in. The minimum, -2^63, is exact and does convert.
  EXPECT_EQ(num_cast<std::int64_t>(9223372036854775808.0), std::nullopt);
  EXPECT_EQ(num_cast<std::int64_t>(-9223372036854775808.0),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(num_cast<std::uint64_t>(18446744073709551616.0), std::nullopt);
  // 2^64 - 2048 is the largest double below 2^64, so this and the line before it are neighbouring
  // doubles on either side of the limit.
  EXPECT_EQ(num_cast<std::uint64_t>(18446744073709549568.0), 18446744073709549568ULL);
  EXPECT_EQ(num_cast<std::int32_t>(std::nan("")), std::nullopt);
  EXPECT_EQ(num_cast<std::uint16_t>(kInf), std::nullopt);
  EXPECT_EQ(num_cast<std::int16_t>(-kInfF), std::nullopt);
}

// Narrowing to f32 does not refuse a value: what is too large becomes an infinity of the same
// sign, and NaN stays NaN.
TEST(NumCast, DoublesRoundToNearestFloat) {
  EXPECT_EQ(num_cast<float>(1e40), kInfF);
  EXPECT_EQ(num_cast<float>(-1e40), -kInfF);
  const double fmax = std::numeric_limits<float>::max();
  EXPECT_EQ(num_cast<float>(fmax), std::numeric_limits<float>::max());
  // Just below the half-way point to the next power of two still rounds to the maximum.
  EXPECT_EQ(num_cast<float>(fmax + std::ldexp(1.0, 102)), std::numeric_limits<float>::max());
  // This is exactly half-way between the largest float and 2^128. The tie goes to the even side,
  // which is 2^128, and so overflows to infinity.
  EXPECT_EQ(num_cast<float>(fmax + std::ldexp(1.0, 103)), kInfF);
  EXPECT_TRUE(std::isnan(*num_cast<float>(std::nan(""))));
  EXPECT_EQ(num_cast<double>(0.1f), static_cast<double>(0.1f));
}

// One text with its expected reading in the signed integer grammar and in the float grammar; an
// empty member means that grammar refuses the text.
struct TextCase {
  std::string text;
  std::optional<std::int64_t> signed_value;
  std::optional<double> float_value;
};

// The float grammar also reads each integer text, while the integer grammar takes nothing beyond a
// sign and digits that fit 64 bits. Overflow differs too: "9223372036854775808" has no signed
// reading, whereas "1e400" still reads, as infinity, and "1e-400" reads as 0.
TEST(NumberText, Grammars) {
  const TextCase cases[] = {
      {"+12", 12, 12.0},
      {"-0", 0, -0.0},
      {"007", 7, 7.0},
      {"12.9", kNone, 12.9},
      {"1e3", kNone, 1000.0},
      {"1E+2", kNone, 100.0},
      {".5", kNone, 0.5},
      {"12.", kNone, 12.0},
      {"inf", kNone, kInf},
      {"-Infinity", kNone, -kInf},
      {"1e400", kNone, kInf},
      {"-1e400", kNone, -kInf},
      {"1e-400", kNone, 0.0},
      {"9223372036854775808", kNone, 0x1p63},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), -0x1p63},
      {"", kNone, std::nullopt},
      {"+", kNone, std::nullopt},
      {"-", kNone, std::nullopt},
      {".", kNone, std::nullopt},
      {" 1", kNone, std::nullopt},
      {"1 ", kNone, std::nullopt},
      {"0x10", kNone, std::nullopt},
      {"1_000", kNone, std::nullopt},
      {"--1", kNone, std::nullopt},
      {"1e", kNone, std::nullopt},
      {"e5", kNone, std::nullopt},
      {"1.2.3", kNone, std::nullopt},
      {"nan(1)", kNone, std::nullopt},
      {"infin", kNone, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_signed_decimal(c.text), c.signed_value);
    const auto f = parse_float64_literal(c.text);
    EXPECT_EQ(f, c.float_value);
    // Zero and minus zero compare equal, so only the sign bit shows that "-0" kept its sign.
    if (f && c.float_value) {
      EXPECT_EQ(std::signbit(*f), std::signbit(*c.float_value));
    }
  }
  // NaN equals nothing, itself included, so it cannot be a row in the table above.
  EXPECT_TRUE(std::isnan(*parse_float64_literal("NaN")));
  EXPECT_TRUE(std::isnan(*parse_float32_literal("-nan")));
  EXPECT_EQ(parse_unsigned_decimal("18446744073709551615"), 18446744073709551615ULL);
  EXPECT_EQ(parse_unsigned_decimal("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_unsigned_decimal("-1"), std::nullopt);
  // 1e39 is beyond the largest float, about 3.4e38, and reads as infinity instead of failing.
  EXPECT_EQ(parse_float32_literal("1e39"), kInfF);
  // Straight to 32 bits: 1 + 2^-24 + 2^-60 is just above the half-way point between two
  // floats, while through f64 it first rounds onto that point and then to even.
  EXPECT_EQ(parse_float32_literal("1.00000005960464477550"), 1.0f + 0x1p-23f);
}

// Successful conversions of document values. Fractions are truncated here, as "3.7" giving 3 and
// "-0.5" giving 0 show; the query keys tested further down refuse them.
TEST(BkdValueToKey, NumbersAndTexts) {
  using FV = FieldValue;
  EXPECT_THAT(bkd_value_to_key<std::int8_t>(FV::text("42"), FieldType::TinyInt),
              IsOkAndHolds(Optional(42)));
  // A minus sign alone does not rule out an unsigned key; what counts is that the value, 0, fits.
  EXPECT_THAT(bkd_value_to_key<std::uint32_t>(FV::text("-0"), FieldType::UnsignedInteger),
              IsOkAndHolds(Optional(0u)));
  EXPECT_THAT(bkd_value_to_key<double>(FV::text("-5"), FieldType::Double),
              IsOkAndHolds(Optional(-5.0)));
  EXPECT_THAT(bkd_value_to_key<std::int32_t>(FV::text("3.7"), FieldType::Integer),
              IsOkAndHolds(Optional(3)));
  EXPECT_THAT(bkd_value_to_key<std::uint8_t>(FV::text("-0.5"), FieldType::Byte),
              IsOkAndHolds(Optional(0)));
  EXPECT_THAT(bkd_value_to_key<std::uint16_t>(FV::text("1e3"), FieldType::UnsignedSmallInt),
              IsOkAndHolds(Optional(1000)));
  EXPECT_THAT(bkd_value_to_key<double>(FV::text("18446744073709551615"), FieldType::Double),
              IsOkAndHolds(Optional(0x1p64)));
  EXPECT_THAT(bkd_value_to_key<float>(FV::double_value(1e40), FieldType::Float),
              IsOkAndHolds(Optional(kInfF)));
  // Half a step below the smallest i16, but truncated to -32768 before the range matters.
  EXPECT_THAT(bkd_value_to_key<std::int16_t>(FV::double_value(-32768.5), FieldType::SmallInt),
              IsOkAndHolds(Optional(-32768)));
  // The unsigned payload is judged by its value, not its type: 2^63 - 1 fits a signed key, and the
  // refusal table below has 2^63 failing.
  EXPECT_THAT(bkd_value_to_key<std::int64_t>(FV::unsigned_big_int(9223372036854775807ULL),
                                             FieldType::BigInt),
              IsOkAndHolds(Optional(9223372036854775807LL)));
  EXPECT_THAT(bkd_value_to_key<std::int16_t>(FV::tiny_int(-128), FieldType::SmallInt),
              IsOkAndHolds(Optional(-128)));
  auto nan = bkd_value_to_key<float>(FV::text("NaN"), FieldType::Float);
  ASSERT_THAT(nan, IsOk());
  // The first dereference opens the result and the second the optional key.
  EXPECT_TRUE(std::isnan(**nan));
  // A date on an integer field succeeds with an empty key, which callers must keep apart from a
  // failure.
  EXPECT_THAT(bkd_value_to_key<std::int32_t>(FV::date("2024-01-01"), FieldType::Integer),
              IsOkAndHolds(std::nullopt));
}

// Values that cannot become a key of their field's type, or whose kind is not handled, must fail
// with a message that says why.
TEST(BkdValueToKey, RefusalsNameTheValueAndType) {
  using FV = FieldValue;
  // `text` only has to occur somewhere in the message, so a row may give just the part it cares
  // about.
  struct Case {
    FieldValue value;
    FieldType type;
    std::string text;
  };
  const Case cases[] = {
      {FV::text("300"), FieldType::Byte, "failed to parse value [300] as type [byte]"},
      {FV::text("-5"), FieldType::UnsignedInteger,
       "failed to parse value [-5] as type [unsigned_integer]"},
      {FV::text("-1.0"), FieldType::Byte, "failed to parse value [-1.0] as type [byte]"},
      {FV::text("18446744073709551615"), FieldType::BigInt,
       "failed to parse value [18446744073709551615] as type [big_int]"},
      {FV::text("40000.0"), FieldType::SmallInt, "as type [small_int]"},
      {FV::text("NaN"), FieldType::Integer, "failed to parse value [NaN]"},
      {FV::text(" 1"), FieldType::Double, "failed to parse value [ 1]"},
      {FV::text(""), FieldType::Double, "failed to parse value []"},
      {FV::text("0x10"), FieldType::Integer, "failed to parse value [0x10]"},
      {FV::double_value(1e40), FieldType::BigInt, "as type [big_int]"},
      {FV::double_value(2147483648.0), FieldType::Integer, "as type [integer]"},
      {FV::unsigned_big_int(9223372036854775808ULL), FieldType::BigInt, "as type [big_int]"},
      {FV::boolean(true), FieldType::Integer, "not implemented"},
      {FV::object({}), FieldType::Integer, "not implemented"},
      {FV::array({}), FieldType::Integer, "until we support Array type natively"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.debug_string());
    // The field type is known only at run time, so the helper calls the lambda with a tag that
    // carries the key type. Each key type yields a different result type; reducing them to
    // `Result<bool>` gives the lambda one return type while keeping the error.
    std::optional<Result<bool>> outcome = with_bkd_key_type(c.type, [&](auto tag) {
      using T = typename decltype(tag)::type;
      auto key = bkd_value_to_key<T>(c.value, c.type);
      return key ? Result<bool>(true) : Result<bool>(std::unexpected(key.error()));
    });
    // An empty outcome would mean that the field type has no key type and the lambda never ran.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_THAT(*outcome, IsErrorWithText(::testing::AllOf(
                              ::testing::StartsWith("Storage related error occurred: "),
                              ::testing::HasSubstr(c.text))));
  }
}

// The steps build on one another: a failing insert and a skipped one come first, the tree is
// checked to be empty, and only then is a valid value added.
TEST(BkdInsertValue, FailureLeavesTheTreeUnchangedAndDatesAreSkipped) {
  auto tree = mutable_bkd_new<std::int16_t>(1, 512, 65535);
  EXPECT_FALSE(bkd_insert_value(tree, 1, FieldValue::integer(40000), FieldType::SmallInt));
  // "x" is no date at all, yet the insert succeeds, because a value of the date kind is skipped
  // without its content being read.
  EXPECT_THAT(bkd_insert_value(tree, 2, FieldValue::date("x"), FieldType::SmallInt), IsOk());
  EXPECT_TRUE(tree.root().leaf()->blocks.at(0).entries.empty());
  EXPECT_THAT(bkd_insert_value(tree, 3, FieldValue::text("12"), FieldType::SmallInt), IsOk());
  // Document 3 holds the first entry, so the two earlier calls left nothing in front of it.
  EXPECT_EQ(tree.root().leaf()->blocks.at(0).entries.at(0).coords.at(0), 12);
}

TEST(BkdQueryKey, TextRuleByFieldType) {
  EXPECT_EQ(bkd_parse_bound_text<std::uint8_t>(FieldType::Byte, "255"), 255);
  EXPECT_EQ(bkd_parse_bound_text<std::uint8_t>(FieldType::Byte, "256"), std::nullopt);
  EXPECT_EQ(bkd_parse_bound_text<std::uint8_t>(FieldType::Byte, "300.0"), std::nullopt);
  // Truncation would give 255, a valid key, so this shows that the fraction itself is what gets
  // refused. "255.0" on the next line has no fraction and passes.
  EXPECT_EQ(bkd_parse_bound_text<std::uint8_t>(FieldType::Byte, "255.9"), std::nullopt);
  EXPECT_EQ(bkd_parse_bound_text<std::uint8_t>(FieldType::Byte, "255.0"), 255);
  EXPECT_EQ(bkd_parse_bound_text<std::uint8_t>(FieldType::Byte, "+7"), 7);
  EXPECT_EQ(bkd_parse_bound_text<std::uint8_t>(FieldType::Byte, "-1"), std::nullopt);
  // Not an integer text, but the float grammar reads a whole number, and that is enough for an
  // integer key.
  EXPECT_EQ(bkd_parse_bound_text<std::int32_t>(FieldType::Integer, "1e2"), 100);
  EXPECT_EQ(bkd_parse_bound_text<std::int32_t>(FieldType::Integer, "-2147483649"), std::nullopt);
  EXPECT_EQ(bkd_parse_bound_text<std::int64_t>(FieldType::BigInt, "9223372036854775808"),
            std::nullopt);
  // The same digits are refused for a signed key just above; for u64 the unsigned reading takes
  // 2^63 exactly.
  EXPECT_EQ(bkd_parse_bound_text<std::uint64_t>(FieldType::UnsignedBigInt, "9223372036854775808"),
            9223372036854775808ULL);
  EXPECT_EQ(bkd_parse_bound_text<std::int32_t>(FieldType::Integer, "inf"), std::nullopt);
  EXPECT_EQ(bkd_parse_bound_text<double>(FieldType::Double, "1e400"), kInf);
  EXPECT_EQ(bkd_parse_bound_text<double>(FieldType::Double, "5."), 5.0);
  EXPECT_EQ(bkd_parse_bound_text<float>(FieldType::Float, "1e39"), kInfF);
  // The value would fit, but an i32 key does not belong to a BigInt field.
  EXPECT_EQ(bkd_parse_bound_text<std::int32_t>(FieldType::BigInt, "1"), std::nullopt);
  EXPECT_EQ(bkd_query_key<float>(FieldType::Float, std::int64_t{16777217}), 16777216.0f);
  EXPECT_EQ(bkd_query_key<float>(FieldType::Float, 1e300), kInfF);
  // A fraction never equals an integer key; an integer text beyond 64 bits is out of range.
  EXPECT_EQ(bkd_query_key<std::int32_t>(FieldType::Integer, 3.7), std::nullopt);
  EXPECT_EQ(bkd_query_key<std::int32_t>(FieldType::Integer, 3.0), 3);
  EXPECT_EQ(bkd_query_key<std::int32_t>(FieldType::Integer, std::string_view("2.5")), std::nullopt);
  EXPECT_EQ(bkd_query_key<std::int64_t>(FieldType::BigInt, std::string_view("2.0")), 2);
  // One below the smallest i64, and 2^64. Read as a double, the first would round to -2^63 and
  // pass as a valid key, so query, document and bound conversions must each refuse it as an
  // integer text.
  for (const char* text : {"-9223372036854775809", "18446744073709551616"}) {
    EXPECT_EQ(bkd_query_key<std::int64_t>(FieldType::BigInt, std::string_view(text)),
              std::nullopt) << text;
    EXPECT_EQ(bkd_document_text_to_key<std::int64_t>(text), std::nullopt) << text;
    EXPECT_EQ(bkd_bound_key<std::int64_t>(FieldType::BigInt, std::string_view(text),
                                          BkdBoundSide::Lower, true),
              std::nullopt) << text;
  }
  // The limit itself is still a key, which shows that the refusals above begin exactly one step
  // further down.
  EXPECT_EQ(bkd_document_text_to_key<std::int64_t>("-9223372036854775808"),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(bkd_fractional_query_value(std::string_view("2.5")));
  // An integer beyond 64 bits is invalid rather than fractional, so a search can tell it from
  // "2.5", which simply matches nothing.
  EXPECT_FALSE(bkd_fractional_query_value(std::string_view("-9223372036854775809")));
  EXPECT_EQ(bkd_query_key<std::uint8_t>(FieldType::Byte, std::int64_t{300}), std::nullopt);
}

// If one side read the text through f64 and the other straight to f32, the stored key would be 1 +
// 2^-23 and the query key 1, and the document could not be found by its own text.
TEST(BkdQueryKey, DocumentAndQueryTextsRoundAlike) {
  // A float text that rounds differently through f64 than straight to f32.
  const std::string text = "1.00000005960464477550";
  auto stored = bkd_value_to_key<float>(FieldValue::text(text), FieldType::Float);
  ASSERT_THAT(stored, IsOk());
  EXPECT_EQ(**stored, bkd_query_key<float>(FieldType::Float, std::string_view(text)));
}

// One bound with its expected form on a signed 32-bit key and on an unsigned 8-bit key. An empty
// optional means that the bound gives no key.
struct BoundCase {
  double value;
  BkdBoundSide side;
  bool inclusive;
  std::optional<BkdBound<std::int32_t>> i32;
  std::optional<BkdBound<std::uint8_t>> u8;
};

// A fractional bound must not admit a key outside the range it describes. Where the inner
// neighbour is not a key, the outer one is used with an exclusive flag: a lower 2147483647.5 has
// no i32 key 2147483648, so it becomes `> 2147483647`.
TEST(BkdBoundKey, FractionalBoundsRoundTowardTheInside) {
  using S = BkdBoundSide;
  using B32 = BkdBound<std::int32_t>;
  using B8 = BkdBound<std::uint8_t>;
  const BoundCase cases[] = {
      {2.5, S::Lower, true, B32{3, true}, B8{3, true}},     // gte 2.5: >= 3
      {2.5, S::Lower, false, B32{3, true}, B8{3, true}},    // gt 2.5: >= 3
      {2.5, S::Upper, true, B32{2, true}, B8{2, true}},     // lte 2.5: <= 2
      {2.5, S::Upper, false, B32{2, true}, B8{2, true}},    // lt 2.5: <= 2
      {-2.5, S::Lower, true, B32{-2, true}, std::nullopt},  // below every u8 key and beyond -1
      {-2.5, S::Upper, true, B32{-3, true}, std::nullopt},
      {-0.5, S::Upper, true, B32{-1, true}, B8{0, false}},  // u8: < 0, nothing
      {-0.5, S::Lower, false, B32{0, true}, B8{0, true}},
      {255.5, S::Lower, true, B32{256, true}, B8{255, false}},  // u8: > 255, nothing
      {255.5, S::Upper, true, B32{255, true}, B8{255, true}},
      {3.0, S::Lower, false, B32{3, false}, B8{3, false}},  // integral: flag kept
      {3.0, S::Upper, true, B32{3, true}, B8{3, true}},
      {2147483647.5, S::Lower, true, B32{2147483647, false}, std::nullopt},
      {-2147483648.5, S::Upper, true, B32{-2147483648, false}, std::nullopt},
      {256.0, S::Upper, true, B32{256, true}, std::nullopt},
      {std::nan(""), S::Lower, true, std::nullopt, std::nullopt},
      {kInf, S::Upper, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << (c.side == S::Lower ? " lower" : " upper")
                                      << (c.inclusive ? " inclusive" : " exclusive"));
    EXPECT_EQ(bkd_bound_key<std::int32_t>(FieldType::Integer, c.value, c.side, c.inclusive), c.i32);
    EXPECT_EQ(bkd_bound_key<std::uint8_t>(FieldType::Byte, c.value, c.side, c.inclusive), c.u8);
    // The same bound written as text rounds the same way.
    const std::string text = std::to_string(c.value);
    // Restricts the text check to finite fractions. `std::to_string` writes six decimals, which
    // hold the halves in the table exactly: 2.5 becomes "2.500000", which takes the float reading
    // and the same rounding as the number.
    if (std::isfinite(c.value) && std::trunc(c.value) != c.value) {
      EXPECT_EQ(bkd_bound_key<std::int32_t>(FieldType::Integer, std::string_view(text), c.side,
                                            c.inclusive),
                c.i32);
    }
  }
}

TEST(BkdBoundKey, IntegerTextsAndFloatFields) {
  using S = BkdBoundSide;
  EXPECT_EQ(bkd_bound_key<std::uint8_t>(FieldType::Byte, std::int64_t{300}, S::Lower, true),
            std::nullopt);
  // Though `<= 300` holds for every u8 key, the bound is not clamped to 255; an integer that does
  // not fit gives no key on either side.
  EXPECT_EQ(bkd_bound_key<std::uint8_t>(FieldType::Byte, std::string_view("300"), S::Upper, true),
            std::nullopt);
  // The text is read exactly, and the exclusive flag survives because an integral bound needs no
  // rounding.
  EXPECT_EQ(bkd_bound_key<std::int64_t>(FieldType::BigInt, std::string_view("-9223372036854775808"),
                                        S::Lower, false),
            (BkdBound<std::int64_t>{std::numeric_limits<std::int64_t>::min(), false}));
  EXPECT_EQ(
      bkd_bound_key<std::int32_t>(FieldType::Integer, std::string_view("abc"), S::Lower, true),
      std::nullopt);
  // A float field can hold 2.5 itself, so neither the key nor the flag changes.
  EXPECT_EQ(bkd_bound_key<double>(FieldType::Double, 2.5, S::Lower, false),
            (BkdBound<double>{2.5, false}));
  EXPECT_EQ(bkd_bound_key<float>(FieldType::Float, 0.1, S::Upper, true),
            (BkdBound<float>{0.1f, true}));  // nearest, as a stored 0.1 is
  // On a float field NaN is a key, unlike on an integer field. The key is tested by itself,
  // because two bounds holding NaN never compare equal.
  auto nan = bkd_bound_key<double>(FieldType::Double, std::string_view("nan"), S::Lower, true);
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(nan->key));
}

TEST(BkdKeyTraits, NamesSizesAndFieldTypes) {
  EXPECT_EQ(BkdKeyTraits<std::int8_t>::type_name, "i8");
  EXPECT_EQ(BkdKeyTraits<std::uint64_t>::type_size, 8u);
  EXPECT_EQ(BkdKeyTraits<float>::field_type, FieldType::Float);
  // Walks the field types by number and expects a key type for 3 to 12 only. The test therefore
  // depends on the numeric order of `FieldType`, and renumbering it means changing these limits.
  for (int b = 0; b < kFieldTypeCount; ++b) {
    const auto type = static_cast<FieldType>(b);
    auto name = with_bkd_key_type(
        type, [](auto tag) { return BkdKeyTraits<typename decltype(tag)::type>::field_type; });
    EXPECT_EQ(name.has_value(), b >= 3 && b <= 12) << b;
    if (name) {
      // Going from field type to key type and back through the traits must return to the start, so
      // no two field types can share a key type.
      EXPECT_EQ(*name, type);
    }
  }
}

}  // namespace
}  // namespace vimo::engine
