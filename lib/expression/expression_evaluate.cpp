// Stack evaluation of postfix tokens over 64-bit floats.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lib/expression/expression.h"
#include "lib/common/panic.h"

namespace vimo::expression {
namespace {

// 170! is the largest factorial a 64-bit float holds.
constexpr double kLargestFactorialArgument = 170.0;

// The text becomes the whole user-visible message, because ExprError::to_string returns it
// unchanged for this kind.
ExprError evaluation_failed(std::string text) {
  return ExprError::with_text(ExprErrorKind::kEvaluationFailed, std::move(text));
}

// Multiplies up from 2, so 0 and 1 skip the loop and give 1, while 4 gives 2 * 3 * 4 = 24. The
// running value stays a double throughout.
Result<double> factorial(double x) {
  // The negated comparison also refuses NaN, which fails every ordered comparison. Infinity needs
  // its own test because truncating it leaves it unchanged.
  if (!(x >= 0.0) || !std::isfinite(x) || std::trunc(x) != x) {
    return std::unexpected(
        evaluation_failed("Number must be non-negative with no fractional component!"));
  }
  // Returning early also bounds the loop. From 2^53 on, adding 1.0 to a double can leave it
  // unchanged, so a huge argument would otherwise never finish.
  if (x > kLargestFactorialArgument) return std::numeric_limits<double>::infinity();
  double product = 1.0;
  for (double i = 2.0; i <= x; i += 1.0) product *= i;
  return product;
}

// Division by zero and overflow are values here, not errors: 1 / 0 gives infinity and 0 / 0 gives
// NaN. The remainder takes the sign of the left operand, so -7 % 3 is -1.
Result<double> apply_binary(ExprOperation op, double left, double right) {
  switch (op) {
    case ExprOperation::kPlus:
      return left + right;
    case ExprOperation::kMinus:
      return left - right;
    case ExprOperation::kTimes:
      return left * right;
    case ExprOperation::kDiv:
      return left / right;
    case ExprOperation::kRem:
      return std::fmod(left, right);
    case ExprOperation::kPow:
      return std::pow(left, right);
    default:
      break;
  }
  return std::unexpected(
      evaluation_failed(fmt::format("Unimplemented binary operation: {}", operation_name(op))));
}

Result<double> apply_unary(ExprOperation op, double x) {
  switch (op) {
    case ExprOperation::kPlus:
      return x;
    case ExprOperation::kMinus:
      return -x;
    case ExprOperation::kFact:
      return factorial(x);
    default:
      break;
  }
  return std::unexpected(
      evaluation_failed(fmt::format("Unimplemented unary operation: {}", operation_name(op))));
}

// A postfix list that was not checked by to_postfix may run the stack dry; that is an
// error value, not a crash.
ExprError operands_missing(const ExprToken& token) {
  return evaluation_failed("eval: stack does not have enough operands for token " +
                           token.to_string());
}

}  // namespace

// Numbers and variables push one value; operators and functions replace their operands with one
// result. For 10 4 - the stack goes 10, then 10 4, then 6. The first failure ends the evaluation
// and is returned.
Result<double> evaluate_postfix(std::span<const ExprToken> postfix, const EvalContext& context) {
  std::vector<double> stack;
  stack.reserve(postfix.size());
  for (const ExprToken& token : postfix) {
    switch (token.kind) {
      case ExprTokenKind::kNumber:
        stack.push_back(token.number);
        break;
      case ExprTokenKind::kVar: {
        auto it = context.variables.find(token.name);
        if (it == context.variables.end()) {
          return std::unexpected(
              ExprError::with_text(ExprErrorKind::kUnknownVariableName, token.name));
        }
        stack.push_back(it->second);
        break;
      }
      case ExprTokenKind::kBinary: {
        if (stack.size() < 2) return std::unexpected(operands_missing(token));
        // The right operand was pushed last, so it comes off first; swapping the two would break
        // minus, division, remainder and power. The result then overwrites the left operand's
        // slot.
        const double right = stack.back();
        stack.pop_back();
        auto value = apply_binary(token.op, stack.back(), right);
        if (!value) return std::unexpected(std::move(value).error());
        stack.back() = *value;
        break;
      }
      case ExprTokenKind::kUnary: {
        if (stack.empty()) return std::unexpected(operands_missing(token));
        auto value = apply_unary(token.op, stack.back());
        if (!value) return std::unexpected(std::move(value).error());
        stack.back() = *value;
        break;
      }
      case ExprTokenKind::kFunc: {
        // A token without a count is treated as a call with no arguments, and the function then
        // receives an empty span.
        const std::size_t n = token.arg_count.value_or(0);
        // This must precede last(n), which requires n to be no larger than the span.
        if (stack.size() < n) {
          return std::unexpected(
              evaluation_failed("eval: stack does not have enough arguments for function token " +
                                token.to_string()));
        }
        auto it = context.functions.find(token.name);
        if (it == context.functions.end()) {
          return std::unexpected(
              ExprError::with_text(ExprErrorKind::kUnknownFunctionName, token.name));
        }
        // The span views the top n stack values with the deepest first, so arguments arrive in the
        // order they were written. It points into the stack itself, so the values may be removed
        // only after the call.
        auto value = it->second(std::span<const double>(stack).last(n));
        if (!value) {
          ExprError error = ExprError::with_text(ExprErrorKind::kFunctionFailed, token.name);
          error.function_error = value.error();
          return std::unexpected(std::move(error));
        }
        stack.resize(stack.size() - n);
        stack.push_back(*value);
        break;
      }
      default:
        return std::unexpected(evaluation_failed("Unrecognized token: " + token.to_string()));
    }
  }
  // Each token that succeeds leaves at least one value, so only an empty list gets here.
  // to_postfix accepts an empty list, so evaluate_expression relies on the tokenizer to refuse
  // blank text.
  if (stack.empty()) panic("Stack is empty, this is impossible.");
  // The message counts the surplus, not the stack size: two values left are reported as 1.
  if (stack.size() > 1) {
    return std::unexpected(
        evaluation_failed(fmt::format("There are still {} items on the stack.", stack.size() - 1)));
  }
  return stack.front();
}

// Stops at the first stage that fails. What an error's position means depends on that stage: the
// tokenizer counts in the text, to_postfix in a token list.
Result<double> evaluate_expression(std::string_view text) {
  auto tokens = tokenize_expression(text);
  if (!tokens) return std::unexpected(std::move(tokens).error());
  auto postfix = to_postfix(*tokens);
  if (!postfix) return std::unexpected(std::move(postfix).error());
  return evaluate_postfix(*postfix, default_eval_context());
}

}  // namespace vimo::expression
