#include "src/extension/built_in/calculator/calculator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "src/extension/built_in/calculator/number_words.h"

namespace vimo::extension::calculator {
namespace {

using ::testing::EndsWith;
using ::testing::Field;
using ::testing::Optional;
using ::testing::StartsWith;

TEST(TrimQuery, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_query("  1+2\t\n"), "1+2");
  EXPECT_EQ(trim_query("\u3000\u00a01 + 2\u2003\u0085"), "1 + 2");
  EXPECT_EQ(trim_query("1\u3000+ 2"), "1\u3000+ 2");  // inside stays
  EXPECT_EQ(trim_query(" \u200b1"), "\u200b1");       // zero width space is no White_Space
  EXPECT_EQ(trim_query(" \xe3\x80 "), "\xe3\x80");    // broken UTF-8 is kept
  EXPECT_EQ(trim_query("\xa0 1"), "\xa0 1");          // a lone continuation byte too
  EXPECT_EQ(trim_query(" \t "), "");
  EXPECT_EQ(trim_query(""), "");
}

TEST(CalculationKind, CountsOperatorCharacters) {
  const struct {
    const char* expression;
    const char* kind;
  } cases[] = {
      {"1+2", "sum"},       {"5-3", "subtract"},    {"-5", "subtract"},      {"2*3", "multiply"},
      {"8/2", "divide"},    {"7%3", "remainder"},   {"1+2+3", "expression"}, {"2^10", "expression"},
      {"3!", "expression"}, {"(42)", "expression"}, {"pi", "expression"},    {"-2*3", "expression"},
      {"1e-3", "subtract"},
  };
  for (const auto& c : cases) EXPECT_EQ(calculation_kind(c.expression), c.kind) << c.expression;
}

TEST(Calculate, QueriesThatAreNoCalculation) {
  for (const char* query : {"", "   ", "42", "3.5", "1e3", " 7 ", "hello", "2+", "(1+2", "2pi",
                            "1, 2", "PI", "SQRT(4)", "2.5!", "sqrt(1, 2)", "max(1, 2))"}) {
    EXPECT_EQ(calculate(query), std::nullopt) << query;
  }
}

TEST(Calculate, AnswersWithKindExpressionAndTexts) {
  EXPECT_THAT(calculate("1+2"), Optional(Calculation{{"sum", "1+2"}, {"3", "叁", "Three"}}));
  EXPECT_THAT(calculate("  -5 \u3000"),
              Optional(Calculation{{"subtract", "-5"}, {"-5", "负伍", "Minus Five"}}));
  EXPECT_THAT(calculate("6*7"),
              Optional(Calculation{{"multiply", "6*7"}, {"42", "肆拾贰", "Forty-Two"}}));
  EXPECT_THAT(calculate("(42)"),
              Optional(Field(&Calculation::query, CalculationQuery{"expression", "(42)"})));
  EXPECT_THAT(calculate("1+2+3"),
              Optional(Field(&Calculation::query, CalculationQuery{"expression", "1+2+3"})));

  auto pi = calculate("pi");
  ASSERT_TRUE(pi.has_value());
  EXPECT_EQ(pi->query.type, "expression");
  EXPECT_EQ(pi->result.value, "3.141592653589793");
  EXPECT_EQ(pi->result.to_zh, "叁壹角肆分");
  EXPECT_EQ(pi->result.to_en,
            "Three Point One Four One Five Nine Two Six Five Three Five Eight "
            "Nine Seven Nine Three");

  auto sum = calculate("0.1+0.2");
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(sum->result.value, "0.30000000000000004");
  EXPECT_EQ(sum->result.to_zh, "叁角");

  auto negative = calculate("-12.5");
  ASSERT_TRUE(negative.has_value());
  EXPECT_THAT(negative->result.to_zh, AllOf(StartsWith("负"), EndsWith("伍角")));
  EXPECT_EQ(negative->result.to_en, "Minus Twelve Point Five");

  // Blanks around the expression change nothing.
  EXPECT_EQ(calculate(" \t2^10\n"), calculate("2^10"));
}

TEST(Calculate, OverflowAndNotANumber) {
  EXPECT_THAT(calculate("1/0"),
              Optional(Field(&Calculation::result, CalculationResult{"inf", "inf", "Infinity"})));
  EXPECT_THAT(
      calculate("-1/0"),
      Optional(Field(&Calculation::result, CalculationResult{"-inf", "-inf", "Minus Infinity"})));
  EXPECT_THAT(calculate("0/0"),
              Optional(Field(&Calculation::result, CalculationResult{"NaN", "NaN", "NaN"})));
  EXPECT_THAT(calculate("171!"),
              Optional(Field(&Calculation::result, Field(&CalculationResult::value, "inf"))));
}

TEST(Calculate, LargeResultsKeepEnglishWordsButNotChinese) {
  auto big = calculate("10^52");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->result.value, "1" + std::string(52, '0'));
  EXPECT_EQ(big->result.to_zh, big->result.value);
  EXPECT_EQ(big->result.to_en, "Ten Quintillion Decillion");

  auto below = calculate("10^51");
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->result.to_zh, "壹仟极");
}

TEST(Calculate, RoundedChineseCarriesIntoTheIntegerPart) {
  auto almost_two = calculate("1.999 * 1");
  ASSERT_TRUE(almost_two.has_value());
  EXPECT_EQ(almost_two->result.value, "1.999");
  EXPECT_EQ(almost_two->result.to_zh, "贰");
}

}  // namespace
}  // namespace vimo::extension::calculator
