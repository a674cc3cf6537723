#include "src/extension/built_in/calculator/number_words.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

namespace vimo::extension::calculator {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;
using ::testing::StartsWith;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ValueText, ShortestPositionalText) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {3, "3"},
      {-5, "-5"},
      {-12.5, "-12.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e23, "100000000000000000000000"},
      {1e-7, "0.0000001"},
      {123456.789, "123456.789"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNaN, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_text(c.value), c.text) << c.text;

  const double extremes[] = {std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(), -1.0 / 3};
  for (double v : extremes) {
    const std::string text = value_text(v);
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
  EXPECT_EQ(value_text(std::numeric_limits<double>::max()).size(), 309u);
}

TEST(EnglishWords, Numbers) {
  const struct {
    double value;
    const char* words;
  } cases[] = {
      {0, "zero"},
      {-0.0, "zero"},
      {7, "seven"},
      {13, "thirteen"},
      {42, "forty-two"},
      {90, "ninety"},
      {100, "one hundred"},
      {101, "one hundred one"},
      {1001, "one thousand one"},
      {1000010, "one million ten"},
      {-123, "minus one hundred twenty-three"},
      {2.05, "two point zero five"},
      {-0.5, "minus zero point five"},
      {1e12, "one trillion"},
      {1e33, "one decillion"},
      {1e36, "one thousand decillion"},
      {2e69, "two thousand decillion decillion"},
      {1e23, "one hundred sextillion"},
      {1e-5, "zero point zero zero zero zero one"},
      {kInf, "infinity"},
      {-kInf, "minus infinity"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(english_number_words(c.value), Optional(std::string(c.words)));
  EXPECT_EQ(english_number_words(kNaN), std::nullopt);

  // Every magnitude has words: the largest float and the smallest one.
  EXPECT_THAT(english_number_words(std::numeric_limits<double>::max()),
              Optional(StartsWith("one hundred seventy-nine billion decillion")));
  EXPECT_THAT(english_number_words(std::numeric_limits<double>::denorm_min()),
              Optional(AllOf(StartsWith("zero point zero zero"), EndsWith("zero zero five"))));
}

TEST(EnglishWords, Capitalization) {
  EXPECT_EQ(capitalize_words("forty-two"), "Forty-Two");
  EXPECT_EQ(capitalize_words("minus one hundred point five"), "Minus One Hundred Point Five");
  EXPECT_EQ(capitalize_words("a--b  c"), "A--B  C");
  EXPECT_EQ(capitalize_words(""), "");
}

TEST(ChineseWords, Numbers) {
  const struct {
    double value;
    const char* words;
  } cases[] = {
      {0, "零"},
      {-0.0, "零"},
      {5, "伍"},
      {10, "壹拾"},
      {15, "壹拾伍"},
      {101, "壹佰零壹"},
      {1001, "壹仟零壹"},
      {1010, "壹仟零壹拾"},
      {10010, "壹万零壹拾"},
      {20000, "贰万"},
      {100010000, "壹亿零壹万"},
      {100000001, "壹亿零壹"},
      {1000001000, "壹拾亿零壹仟"},
      {123456789, "壹亿贰仟叁佰肆拾伍万陆仟柒佰捌拾玖"},
      {1e12, "壹兆"},
      {1e23, "壹仟垓"},
      {1e48, "壹极"},
      {-12.5, "负壹拾贰伍角"},
      {0.5, "伍角"},
      {0.05, "伍分"},
      {1.05, "壹伍分"},
      {3.14159, "叁壹角肆分"},
      {0.3 + 0.3 * 1e-16, "叁角"},
      // Rounding to hundredths: halves away from zero on the decimal digits, carrying
      // into the integer part.
      {0.125, "壹角叁分"},
      {0.145, "壹角伍分"},
      {-0.125, "负壹角叁分"},
      {1.999, "贰"},
      {0.999, "壹"},
      {-0.995, "负壹"},
      {9999.996, "壹万"},
      {19.995, "贰拾"},
      {0.004, "零"},
      {-0.001, "零"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(chinese_number_words(c.value), Optional(std::string(c.words))) << c.value;
  }
}

TEST(ChineseWords, OnlyBelowTenToTheFiftyTwo) {
  EXPECT_THAT(chinese_number_words(9.999999999999999e51),
              Optional(AllOf(StartsWith("玖仟玖佰玖拾玖极"), EndsWith("涧"))));
  EXPECT_THAT(chinese_number_words(-9e51), Optional(StartsWith("负玖仟极")));
  for (double v : {1e52, -1e52, 1e300, kInf, -kInf, kNaN}) {
    EXPECT_EQ(chinese_number_words(v), std::nullopt) << v;
  }
  // Values too small to show a hundredth are zero, never a stray fraction word.
  EXPECT_THAT(chinese_number_words(std::numeric_limits<double>::denorm_min()),
              Optional(std::string("零")));
  EXPECT_THAT(chinese_number_words(1e-300), Optional(Not(HasSubstr("分"))));
}

}  // namespace
}  // namespace vimo::extension::calculator
