/*
 * Checks the expression code from whole texts down to single stages. Most tests pass a text
 * through evaluate_expression and compare the value or the error. Others hand token lists straight
 * to to_postfix or evaluate_postfix, which reaches failures that the earlier stages would
 * otherwise report first. The last test builds its inputs from the length and nesting limits, so
 * it follows those constants when they change, within the assumptions noted there.
 */
#include "lib/expression/expression.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "tests/support/result_matchers.h"

namespace vimo::expression {
namespace {

using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::IsNan;
using vimo::testing::IsErrorThat;
using vimo::testing::IsErrorWithText;
using vimo::testing::IsOkAndHolds;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The expected value is compared with DoubleEq, which tolerates a few units in the last place.
struct ValueCase {
  const char* text;
  double expected;
};

// Several rows pin down rules that are easy to break. 7 - 2 * 3 % 4 works left to right within one
// level: 6 % 4 = 2, then 7 - 2 = 5. 2^10 + sqrt(16) * -3! is 1024 + 4 * -6 = 1000. 0 * -1 is
// negative zero, whose signum is -1. The max and min rows show NaN being skipped: max(0/0, 1) is
// 1, and with nothing but NaN the result is the infinity the search starts from.
TEST(Evaluate, ValuesOfExpressions) {
  const ValueCase cases[] = {
      // precedence and associativity
      {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9},
      {"10 - 4 - 3", 3},
      {"100 / 10 / 5", 2},
      {"2^3^2", 512},
      {"(2^3)^2", 64},
      {"2 * 3 ^ 2", 18},
      {"7 - 2 * 3 % 4", 5},
      // signs
      {"-2^2", -4},
      {"2--3", 5},
      {"+5", 5},
      {"- -5", 5},
      {"2^-1", 0.5},
      {"-3 * -3", 9},
      // factorials
      {"3!", 6},
      {"3!!", 720},
      {"0!", 1},
      {"1!", 1},
      {"-3!", -6},
      {"2^3!", 64},
      {"170!", 7.257415615307994e306},
      {"171!", kInf},
      {"1e10!", kInf},
      // remainder, division, overflow
      {"7 % 3", 1},
      {"-7 % 3", -1},
      {"7 % -3", 1},
      {"1 / 0", kInf},
      {"-1 / 0", -kInf},
      {"1e308 * 10", kInf},
      {"1e999", kInf},
      {"1e-999", 0},
      {"0.1 + 0.2", 0.30000000000000004},
      // numbers
      {"5.", 5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"1.5e+2", 150},
      {" \t\n1 +\r2 ", 3},
      // constants and functions
      {"pi", std::numbers::pi},
      {"e", std::numbers::e},
      {"sqrt(16)", 4},
      {"sqrt (16)", 4},
      {"2^10 + sqrt(16) * -3!", 1000},
      {"exp(0)", 1},
      {"ln(e)", 1},
      {"ln(0)", -kInf},
      {"log10(1000)", 3},
      {"abs(-2.5)", 2.5},
      {"sin(0)", 0},
      {"cos(0)", 1},
      {"atan(1) * 4", std::numbers::pi},
      {"cosh(0)", 1},
      {"floor(-2.5)", -3},
      {"ceil(-2.5)", -2},
      {"round(2.5)", 3},
      {"round(-2.5)", -3},
      {"signum(0 * -1)", -1},
      {"signum(-7)", -1},
      {"signum(0)", 1},
      {"atan2(1, 1)", std::numbers::pi / 4},
      {"atan2(1, 0)", std::numbers::pi / 2},
      {"max(1, 5, 3)", 5},
      {"min(2)", 2},
      {"max(0/0, 1)", 1},
      {"max(0/0)", -kInf},
      {"min(0/0, 0/0)", kInf},
      {"max(min(3, 4), sqrt(4) * 3, 1) + 1", 7},
      {"max(1, 2) * -max(3, 4)", -8},
  };
  for (const ValueCase& c : cases) {
    // Names the failing text in the report, since the rows share one assertion.
    SCOPED_TRACE(c.text);
    EXPECT_THAT(evaluate_expression(c.text), IsOkAndHolds(DoubleEq(c.expected)));
  }
}

// NaN compares unequal even to itself, so these results need IsNan and cannot be rows of the value
// table. They also show that undefined arithmetic is a successful result, not an error.
TEST(Evaluate, NotANumberResults) {
  for (const char* text :
       {"0 / 0", "5 % 0", "sqrt(-1)", "acosh(0.5)", "signum(0/0)", "1e999 - 1e999"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(evaluate_expression(text), IsOkAndHolds(IsNan()));
  }
}

TEST(Evaluate, SignOfZeroSurvives) {
  auto value = evaluate_expression("-0");
  ASSERT_TRUE(value.has_value());
  // DoubleEq treats 0 and -0 as equal, so only the sign bit can show that the unary minus was
  // applied to zero.
  EXPECT_TRUE(std::signbit(*value));
  EXPECT_THAT(evaluate_expression("signum(-0)"), IsOkAndHolds(DoubleEq(-1)));
}

// The meaning of position depends on the kind: a byte offset for an unexpected character, the
// number of missing brackets for unclosed parentheses, and the end of the text when an operand is
// expected.
struct ErrorCase {
  const char* text;
  ExprErrorKind kind;
  std::size_t position;
};

// Every row is refused before evaluation starts. "max((1" leaves two brackets open and so reports
// 2, and "   " reports 3, its length. Stray commas and closing brackets appear as unexpected
// characters, not as the bracket and comma errors of to_postfix.
TEST(Evaluate, TokenizerAndPostfixErrors) {
  using enum ExprErrorKind;
  const ErrorCase cases[] = {
      {".5", kUnexpectedCharacter, 0},      {"2pi", kUnexpectedCharacter, 1},
      {"2(3)", kUnexpectedCharacter, 1},    {"1e", kUnexpectedCharacter, 1},
      {"2 $ 3", kUnexpectedCharacter, 2},   {"1, 2", kUnexpectedCharacter, 1},
      {"(1, 2)", kUnexpectedCharacter, 2},  {"max(1, 2))", kUnexpectedCharacter, 9},
      {")", kUnexpectedCharacter, 0},       {"max()", kUnexpectedCharacter, 4},
      {"max(1,)", kUnexpectedCharacter, 6}, {"2 ! 3", kUnexpectedCharacter, 4},
      {"√4", kUnexpectedCharacter, 0},      {"", kOperandExpected, 0},
      {"   ", kOperandExpected, 3},         {"1 +", kOperandExpected, 3},
      {"-", kOperandExpected, 1},           {"(1 + 2", kUnclosedParentheses, 1},
      {"max((1", kUnclosedParentheses, 2},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = evaluate_expression(c.text);
    // Must stop the test on failure, because the lines below read error(), which is valid only
    // when there is no value.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().to_string();
    EXPECT_EQ(result.error().position, c.position);
  }
}

// These texts are well formed and fail only once values or names are looked at, so the errors
// carry a text in place of a position.
TEST(Evaluate, EvaluationErrors) {
  const std::string factorial = "Number must be non-negative with no fractional component!";
  EXPECT_THAT(evaluate_expression("2.5!"), IsErrorWithText(factorial));
  // The brackets matter: -1! would negate 1! and give -1, while this takes the factorial of -1.
  EXPECT_THAT(evaluate_expression("(-1)!"), IsErrorWithText(factorial));
  // An infinite argument is refused, although a finite one that is too large, such as 171, gives
  // infinity.
  EXPECT_THAT(evaluate_expression("(1/0)!"), IsErrorWithText(factorial));
  EXPECT_THAT(evaluate_expression("(0/0)!"), IsErrorWithText(factorial));

  // Names are case-sensitive, and an unknown name followed by a bracket is reported as a function,
  // otherwise as a variable.
  EXPECT_THAT(evaluate_expression("SQRT(4)"),
              IsErrorThat(ExprError::with_text(ExprErrorKind::kUnknownFunctionName, "SQRT")));
  EXPECT_THAT(evaluate_expression("PI"),
              IsErrorThat(ExprError::with_text(ExprErrorKind::kUnknownVariableName, "PI")));
  EXPECT_THAT(evaluate_expression("1 + x_1"), IsErrorWithText("Unknown variable: x_1"));

  // The outer error names the function and the nested one holds the reason, here the single
  // argument that sqrt expects.
  ExprError wrong_count = ExprError::with_text(ExprErrorKind::kFunctionFailed, "sqrt");
  wrong_count.function_error = FunctionError::wrong_argument_count(1);
  EXPECT_THAT(evaluate_expression("sqrt(4, 9)"), IsErrorThat(wrong_count));
  EXPECT_THAT(evaluate_expression("atan2(1)"),
              IsErrorWithText("Function atan2 failed: expected 2 arguments"));
}

// The comma releases nothing and counts the first argument; the closing bracket releases the plus
// and makes the count 2. In -4! the factorial comes out before the sign, and both before the
// multiplication that waits beneath them.
TEST(Postfix, OrderAndArgumentCounts) {
  auto postfix = to_postfix(*tokenize_expression("max(1, 2 + 3) * -4!"));
  using Op = ExprOperation;
  EXPECT_THAT(postfix, IsOkAndHolds(ElementsAre(
                           ExprToken::num(1), ExprToken::num(2), ExprToken::num(3),
                           ExprToken::binary(Op::kPlus), ExprToken::func("max", 2),
                           ExprToken::num(4), ExprToken::unary(Op::kFact),
                           ExprToken::unary(Op::kMinus), ExprToken::binary(Op::kTimes))));
}

// The tokenizer already refuses texts such as "1, 2", so hand-made lists are needed to reach these
// errors. Bracket and comma positions index the input list, while kOperandsMissing gives an index
// into the postfix output. In the row 1 + both happen to be 1.
TEST(Postfix, ErrorsOnHandMadeTokenLists) {
  using T = ExprToken;
  using enum ExprErrorKind;
  const struct {
    std::vector<ExprToken> tokens;
    ExprErrorKind kind;
    std::size_t position;
  } cases[] = {
      {{T::num(1), T::rparen()}, kUnmatchedClosing, 1},
      {{T::num(1), T::comma(), T::num(2)}, kMisplacedComma, 1},
      {{T::lparen(), T::num(1), T::comma(), T::num(2), T::rparen()}, kMisplacedComma, 2},
      {{T::num(1), T::binary(ExprOperation::kPlus), T::lparen(), T::num(2)}, kUnmatchedOpening, 2},
      {{T::func("max"), T::num(2)}, kUnmatchedOpening, 0},
      {{T::num(1), T::binary(ExprOperation::kPlus)}, kOperandsMissing, 1},
      {{T::num(1), T::num(2)}, kOperandsLeftOver, 0},
  };
  for (const auto& c : cases) {
    auto result = to_postfix(c.tokens);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().position, c.position);
  }
}

// These lists skip the checks of to_postfix and show that evaluate_postfix reports wrong counts
// and misplaced kinds itself. An operation under the wrong kind, such as a binary factorial, is an
// error value too.
TEST(EvaluatePostfix, ErrorsOnHandMadeLists) {
  using T = ExprToken;
  const EvalContext& context = default_eval_context();
  EXPECT_THAT(evaluate_postfix(std::vector{T::num(1), T::num(2)}, context),
              IsErrorWithText("There are still 1 items on the stack."));
  EXPECT_THAT(evaluate_postfix(std::vector{T::num(1), T::func("max", 3)}, context),
              IsErrorWithText(
                  "eval: stack does not have enough arguments for function token Func(max, 3)"));
  EXPECT_THAT(
      evaluate_postfix(std::vector{T::num(1), T::num(2), T::binary(ExprOperation::kFact)}, context),
      IsErrorWithText("Unimplemented binary operation: Fact"));
  EXPECT_THAT(evaluate_postfix(std::vector{T::num(1), T::unary(ExprOperation::kPow)}, context),
              IsErrorWithText("Unimplemented unary operation: Pow"));
  EXPECT_THAT(evaluate_postfix(std::vector{T::num(1), T::lparen()}, context),
              IsErrorWithText("Unrecognized token: LParen"));
  // An unchecked list that runs the stack dry is an error, not a crash.
  EXPECT_THAT(evaluate_postfix(std::vector{T::num(1), T::binary(ExprOperation::kPlus)}, context),
              IsErrorWithText(::testing::HasSubstr("not have enough operands")));
  EXPECT_THAT(evaluate_postfix(std::vector{T::unary(ExprOperation::kMinus)}, context),
              IsErrorWithText(::testing::HasSubstr("not have enough operands")));
}

// The context holds only x and twice, so the result cannot come from the default names. With x = 4
// the call computes 2 * 4 - 1 = 7; reversed arguments would give 2 * 1 - 4 = -2.
TEST(EvaluatePostfix, UsesTheGivenContext) {
  EvalContext context;
  context.variables.emplace("x", 4);
  context.functions.emplace(
      "twice", [](std::span<const double> args) -> std::expected<double, FunctionError> {
        return 2 * args[0] - args[1];  // deepest argument first
      });
  auto postfix = to_postfix(*tokenize_expression("twice(x, 1)"));
  EXPECT_THAT(evaluate_postfix(*postfix, context), IsOkAndHolds(DoubleEq(7)));
}

// EXPECT_DEATH runs the call in a child process and matches its error output, so the panic does
// not end the test program.
TEST(EvaluatePostfix, EmptyListIsABrokenInvariant) {
  EXPECT_DEATH((void)evaluate_postfix({}, default_eval_context()),
               "Stack is empty, this is impossible.");
}

// The text "max()" fails in the tokenizer, so the call without arguments has to be built by hand.
// It is an error, unlike max(0/0), which has an argument and gives negative infinity.
TEST(Evaluate, MaxAndMinRefuseNoArguments) {
  auto postfix = std::vector{ExprToken::func("max", 0)};
  ExprError expected = ExprError::with_text(ExprErrorKind::kFunctionFailed, "max");
  expected.function_error = FunctionError::not_enough_arguments();
  EXPECT_THAT(evaluate_postfix(postfix, default_eval_context()), IsErrorThat(expected));
}

TEST(Evaluate, HugeAndDeeplyNestedTextsFailCleanly) {
  // Exactly the allowed depth must still work; the next case adds one more pair.
  const std::size_t depth = kMaxNestingDepth;
  const std::string nested = std::string(depth, '(') + "1" + std::string(depth, ')');
  EXPECT_THAT(evaluate_expression(nested), IsOkAndHolds(DoubleEq(1)));

  const std::string too_deep = "(" + nested + ")";
  auto result = evaluate_expression(too_deep);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ExprErrorKind::kNestingTooDeep);
  // Offsets start at zero, so the first bracket beyond the limit stands at an offset equal to the
  // limit.
  EXPECT_EQ(result.error().position, kMaxNestingDepth);

  // The loop includes its upper bound and so opens one call more than allowed, showing that
  // function brackets count towards the same limit as plain ones.
  const std::string calls = [] {
    std::string text;
    for (std::size_t i = 0; i <= kMaxNestingDepth; ++i) text += "abs(";
    return text + "1" + std::string(kMaxNestingDepth + 1, ')');
  }();
  EXPECT_THAT(evaluate_expression(calls),
              IsErrorThat(::testing::Field(&ExprError::kind, ExprErrorKind::kNestingTooDeep)));

  // The text grows by two bytes a step until it first exceeds the limit. The error's position then
  // holds the length of the text, not an offset.
  std::string long_sum = "1";
  while (long_sum.size() <= kMaxExpressionLength) long_sum += "+1";
  EXPECT_THAT(evaluate_expression(long_sum),
              IsErrorThat(ExprError::at(ExprErrorKind::kInputTooLong, long_sum.size())));
  // This relies on the limit being even, so that the cut ends on a digit. With a limit of 10 the
  // text would have 9 bytes, five ones and four pluses, and the sum would be 10 / 2 = 5.
  EXPECT_THAT(evaluate_expression(long_sum.substr(0, kMaxExpressionLength - 1)),
              IsOkAndHolds(DoubleEq(kMaxExpressionLength / 2)));

  // Long chains without parentheses stay within the length limit and evaluate.
  const std::string signs = std::string(kMaxExpressionLength - 1, '-') + "1";
  // An even limit leaves an odd number of signs, so the negations amount to a single one and the
  // result is -1.
  EXPECT_THAT(evaluate_expression(signs), IsOkAndHolds(DoubleEq(-1)));
  // A row of nines overflows to infinity from 309 digits on, so this expectation needs a limit of
  // at least that many bytes.
  std::string digits(kMaxExpressionLength, '9');
  EXPECT_THAT(evaluate_expression(digits), IsOkAndHolds(DoubleEq(kInf)));
}

}  // namespace
}  // namespace vimo::expression
