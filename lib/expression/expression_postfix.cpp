// Shunting-yard conversion of the token list into postfix order.
#include "lib/expression/expression.h"
#include "lib/common/panic.h"

namespace vimo::expression {
namespace {

// Only kRight changes how to_postfix pops operators, and it reads the associativity of binary
// operators alone.
enum class Assoc { kNone, kLeft, kRight };

// A higher level binds tighter.
struct Precedence {
  int level;
  Assoc assoc;
};

// Signs sit between the multiplicative operators and the power, so -2^2 is -(2^2) = -4. Factorial
// is above the power, so 2^3! is 2^6 = 64.
Precedence precedence(const ExprToken& token) {
  using enum ExprOperation;
  if (token.kind == ExprTokenKind::kBinary) {
    switch (token.op) {
      case kPlus:
      case kMinus:
        return {1, Assoc::kLeft};
      case kTimes:
      case kDiv:
      case kRem:
        return {2, Assoc::kLeft};
      case kPow:
        return {4, Assoc::kRight};
      case kFact:
        panic("not implemented");
    }
  }
  if (token.kind == ExprTokenKind::kUnary) {
    switch (token.op) {
      case kPlus:
      case kMinus:
        return {3, Assoc::kNone};
      case kFact:
        return {5, Assoc::kNone};
      default:
        panic("not implemented");
    }
  }
  // Brackets and functions get a level below every binary operator, which makes them a barrier: an
  // operator inside a bracket cannot pop anything waiting outside it.
  return {0, Assoc::kNone};
}

// Keeps the token's place in the input list, so that a bracket still open at the end can be
// reported where it stood.
struct StackEntry {
  ExprToken token;
  std::size_t index;
};

ExprError postfix_error(ExprErrorKind kind, std::size_t position) {
  return ExprError::at(kind, position);
}

// Every operator must find its operands and exactly one value must remain.
Result<void> check_operand_counts(const std::vector<ExprToken>& output) {
  // Follows the stack height that evaluation would have, without computing values. For 1 2 3 + max
  // with two arguments it runs 1, 2, 3, 2, 1. It is signed because a call with many arguments can
  // take it below zero.
  std::int64_t count = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const ExprToken& token = output[i];
    switch (token.kind) {
      case ExprTokenKind::kNumber:
      case ExprTokenKind::kVar:
        ++count;
        break;
      case ExprTokenKind::kBinary:
        --count;
        break;
      case ExprTokenKind::kFunc:
        // A call removes its arguments and adds one result: two arguments change the height by -1,
        // none by +1.
        count -= static_cast<std::int64_t>(token.arg_count.value_or(0)) - 1;
        break;
      default:
        break;
    }
    // Unary operators leave the count alone, yet this test still catches one that comes before any
    // operand. The position is an index into the postfix output, not into the input.
    if (count < 1) return std::unexpected(postfix_error(ExprErrorKind::kOperandsMissing, i));
  }
  if (count > 1) return std::unexpected(postfix_error(ExprErrorKind::kOperandsLeftOver, 0));
  return {};
}

}  // namespace

// Operands go straight to the output while operators wait on the stack until a looser operator, a
// bracket, a comma or the end releases them. For 1 + 2 * 3 the stack holds + and *, and draining
// it from the top gives 1 2 3 * +.
Result<std::vector<ExprToken>> to_postfix(std::span<const ExprToken> tokens) {
  std::vector<ExprToken> output;
  output.reserve(tokens.size());
  std::vector<StackEntry> stack;

  for (std::size_t index = 0; index < tokens.size(); ++index) {
    const ExprToken& token = tokens[index];
    switch (token.kind) {
      case ExprTokenKind::kNumber:
      case ExprTokenKind::kVar:
        output.push_back(token);
        break;
      // Nothing is popped for these. A sign has not met its operand yet, and a factorial binds
      // tighter than whatever waits below it. A function token also serves as its own opening
      // bracket.
      case ExprTokenKind::kUnary:
      case ExprTokenKind::kLParen:
      case ExprTokenKind::kFunc:
        stack.push_back({token, index});
        break;
      case ExprTokenKind::kBinary: {
        const Precedence p = precedence(token);
        while (!stack.empty()) {
          const int q = precedence(stack.back().token).level;
          // On equal levels a left-associative operator pops first, so 10 - 4 - 3 becomes 10 4 - 3
          // -. A right-associative one waits, so 2^3^2 becomes 2 3 2 ^ ^ and gives 512.
          const bool pops = p.assoc == Assoc::kRight ? p.level < q : p.level <= q;
          if (!pops) break;
          output.push_back(std::move(stack.back().token));
          stack.pop_back();
        }
        stack.push_back({token, index});
        break;
      }
      case ExprTokenKind::kRParen: {
        bool closed = false;
        while (!stack.empty() && !closed) {
          StackEntry top = std::move(stack.back());
          stack.pop_back();
          switch (top.token.kind) {
            case ExprTokenKind::kLParen:
              closed = true;
              break;
            case ExprTokenKind::kFunc:
              // Each comma counts the argument before it and the closing bracket counts the last
              // one, so max(1, 2) reaches 2. Empty brackets would count as one argument too.
              top.token.arg_count = top.token.arg_count.value_or(0) + 1;
              output.push_back(std::move(top.token));
              closed = true;
              break;
            case ExprTokenKind::kBinary:
            case ExprTokenKind::kUnary:
              output.push_back(std::move(top.token));
              break;
            default:
              panic("Unexpected token on stack.");
          }
        }
        if (!closed) {
          return std::unexpected(postfix_error(ExprErrorKind::kUnmatchedClosing, index));
        }
        break;
      }
      // Releases the operators of the finished argument, but leaves the function on the stack to
      // collect the next one.
      case ExprTokenKind::kComma: {
        bool found = false;
        while (!stack.empty() && !found) {
          StackEntry& top = stack.back();
          switch (top.token.kind) {
            case ExprTokenKind::kFunc:
              top.token.arg_count = top.token.arg_count.value_or(0) + 1;
              found = true;
              break;
            // A plain bracket nearer than the function means the comma separates no arguments,
            // even if a call surrounds that bracket.
            case ExprTokenKind::kLParen:
              return std::unexpected(postfix_error(ExprErrorKind::kMisplacedComma, index));
            case ExprTokenKind::kBinary:
            case ExprTokenKind::kUnary:
              output.push_back(std::move(top.token));
              stack.pop_back();
              break;
            default:
              panic("Unexpected token on stack.");
          }
        }
        if (!found) return std::unexpected(postfix_error(ExprErrorKind::kMisplacedComma, index));
        break;
      }
      default:
        panic("Nothing else should be here");
    }
  }

  // What remains is released from the top down, so tighter operators come out before the looser
  // ones beneath them. An opening bracket found here was never closed, and the innermost one is
  // reported.
  while (!stack.empty()) {
    StackEntry top = std::move(stack.back());
    stack.pop_back();
    switch (top.token.kind) {
      case ExprTokenKind::kBinary:
      case ExprTokenKind::kUnary:
        output.push_back(std::move(top.token));
        break;
      case ExprTokenKind::kLParen:
      case ExprTokenKind::kFunc:
        return std::unexpected(postfix_error(ExprErrorKind::kUnmatchedOpening, top.index));
      default:
        panic("Unexpected token on stack.");
    }
  }

  // Runs last because it needs the final argument counts, which are complete only once the closing
  // brackets have been handled.
  if (auto checked = check_operand_counts(output); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  return output;
}

}  // namespace vimo::expression
