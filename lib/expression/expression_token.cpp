// Tokens, errors and their display texts.
#include <fmt/format.h>

#include <bit>
#include <cstdint>

#include "lib/expression/expression.h"

namespace vimo::expression {

// The names end up in error messages and in ExprToken::to_string, and tests compare them
// literally. The views refer to string literals, so they stay valid for the whole run.
std::string_view operation_name(ExprOperation op) {
  switch (op) {
    case ExprOperation::kPlus:
      return "Plus";
    case ExprOperation::kMinus:
      return "Minus";
    case ExprOperation::kTimes:
      return "Times";
    case ExprOperation::kDiv:
      return "Div";
    case ExprOperation::kRem:
      return "Rem";
    case ExprOperation::kPow:
      return "Pow";
    case ExprOperation::kFact:
      return "Fact";
  }
  // Reached only with a value outside the enumeration. Leaving out a default case lets compilers
  // warn when a new operation has no name.
  return "?";
}

// Like the other factories, it sets only the fields its kind uses. The rest keep their defaults,
// and operator== ignores them.
ExprToken ExprToken::binary(ExprOperation op) {
  ExprToken token;
  token.kind = ExprTokenKind::kBinary;
  token.op = op;
  return token;
}
// Covers the signs and the factorial. Plus and minus exist in both forms, so the kind, not the
// operation, tells evaluation how many operands to take.
ExprToken ExprToken::unary(ExprOperation op) {
  ExprToken token;
  token.kind = ExprTokenKind::kUnary;
  token.op = op;
  return token;
}
ExprToken ExprToken::lparen() {
  ExprToken token;
  token.kind = ExprTokenKind::kLParen;
  return token;
}
ExprToken ExprToken::rparen() {
  ExprToken token;
  token.kind = ExprTokenKind::kRParen;
  return token;
}
ExprToken ExprToken::comma() {
  ExprToken token;
  token.kind = ExprTokenKind::kComma;
  return token;
}
ExprToken ExprToken::num(double value) {
  ExprToken token;
  token.kind = ExprTokenKind::kNumber;
  token.number = value;
  return token;
}
// The name is stored as given; whether it exists is decided in evaluate_postfix, against the
// context passed there.
ExprToken ExprToken::var(std::string name) {
  ExprToken token;
  token.kind = ExprTokenKind::kVar;
  token.name = std::move(name);
  return token;
}
// The count may stay empty while the arguments are still unknown; to_postfix fills it in as it
// meets commas and the closing bracket. evaluate_postfix reads an empty count as zero.
ExprToken ExprToken::func(std::string name, std::optional<std::size_t> arg_count) {
  ExprToken token;
  token.kind = ExprTokenKind::kFunc;
  token.name = std::move(name);
  token.arg_count = arg_count;
  return token;
}

std::string ExprToken::to_string() const {
  switch (kind) {
    case ExprTokenKind::kBinary:
      return fmt::format("Binary({})", operation_name(op));
    case ExprTokenKind::kUnary:
      return fmt::format("Unary({})", operation_name(op));
    case ExprTokenKind::kLParen:
      return "LParen";
    case ExprTokenKind::kRParen:
      return "RParen";
    case ExprTokenKind::kComma:
      return "Comma";
    case ExprTokenKind::kNumber:
      return fmt::format("Number({})", number);
    case ExprTokenKind::kVar:
      return fmt::format("Var({})", name);
    case ExprTokenKind::kFunc:
      // Shows whether the arguments have been counted: Func(max) without a count, Func(max, 3)
      // with one.
      return arg_count ? fmt::format("Func({}, {})", name, *arg_count)
                       : fmt::format("Func({})", name);
  }
  return "?";
}

// Compares the kind first and then only the fields that this kind uses, so leftovers in other
// fields cannot make two tokens differ.
bool ExprToken::operator==(const ExprToken& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case ExprTokenKind::kBinary:
    case ExprTokenKind::kUnary:
      return op == other.op;
    case ExprTokenKind::kNumber:
      // Comparing bits makes a NaN equal to one with the same bits and keeps 0 and -0 apart, the
      // reverse of what == on doubles does.
      return std::bit_cast<std::uint64_t>(number) == std::bit_cast<std::uint64_t>(other.number);
    case ExprTokenKind::kVar:
      return name == other.name;
    case ExprTokenKind::kFunc:
      // A call whose arguments are not yet counted differs from the same call with a count, even a
      // count of zero.
      return name == other.name && arg_count == other.arg_count;
    // Brackets and commas carry no data, so an equal kind is enough.
    default:
      return true;
  }
}

// Holds the number the function wanted, not the number it was given.
FunctionError FunctionError::wrong_argument_count(std::size_t expected) {
  FunctionError error;
  error.kind = Kind::kWrongArgumentCount;
  error.expected = expected;
  return error;
}

// For functions such as max that take any number of arguments from one up, so there is no exact
// count to report.
FunctionError FunctionError::not_enough_arguments() {
  FunctionError error;
  error.kind = Kind::kNotEnoughArguments;
  return error;
}

// For errors that point somewhere. The kind decides how the number is read: a byte offset, a token
// index, a count of missing brackets or a text length.
ExprError ExprError::at(ExprErrorKind kind, std::size_t position) {
  ExprError error;
  error.kind = kind;
  error.position = position;
  return error;
}

// For errors without a position. The text is a bare variable or function name, except for
// kEvaluationFailed, where it is the complete message.
ExprError ExprError::with_text(ExprErrorKind kind, std::string text) {
  ExprError error;
  error.kind = kind;
  error.text = std::move(text);
  return error;
}

// Gives only the reason, without a capital or full stop, because ExprError::to_string places it
// after the function's name.
std::string FunctionError::to_string() const {
  switch (kind) {
    case Kind::kWrongArgumentCount:
      return fmt::format("expected {} argument{}", expected, expected == 1 ? "" : "s");
    case Kind::kNotEnoughArguments:
      return "not enough arguments";
  }
  return "?";
}

// Turns the stored position or text into a sentence according to the kind, so an error built with
// the wrong factory would print a default value.
std::string ExprError::to_string() const {
  switch (kind) {
    case ExprErrorKind::kUnexpectedCharacter:
      return fmt::format("Unexpected character at byte offset {}.", position);
    case ExprErrorKind::kUnclosedParentheses:
      // Here position is a count: 1 gives "Missing 1 closing parenthesis." and 2 gives "Missing 2
      // closing parentheses."
      return fmt::format("Missing {} closing parenthes{}.", position, position == 1 ? "is" : "es");
    case ExprErrorKind::kOperandExpected:
      return "Unexpected end of expression: operand expected.";
    case ExprErrorKind::kInputTooLong:
      // The position holds the length of the refused text, so the message can set it beside the
      // limit.
      return fmt::format("Expression too long: {} bytes, at most {} allowed.", position,
                         kMaxExpressionLength);
    case ExprErrorKind::kNestingTooDeep:
      return fmt::format("Parentheses nested deeper than {} levels at byte offset {}.",
                         kMaxNestingDepth, position);
    case ExprErrorKind::kUnmatchedClosing:
      return fmt::format("Unmatched closing parenthesis at token {}.", position);
    case ExprErrorKind::kMisplacedComma:
      return fmt::format("Comma outside a function call at token {}.", position);
    case ExprErrorKind::kUnmatchedOpening:
      return fmt::format("Unmatched opening parenthesis at token {}.", position);
    case ExprErrorKind::kOperandsMissing:
      // The index refers to the postfix order that to_postfix produced, which can differ from the
      // order in which the tokens were written.
      return fmt::format("Missing operands for token {}.", position);
    case ExprErrorKind::kOperandsLeftOver:
      return "Too many operands left over.";
    case ExprErrorKind::kUnknownVariableName:
      return fmt::format("Unknown variable: {}", text);
    case ExprErrorKind::kUnknownFunctionName:
      return fmt::format("Unknown function: {}", text);
    case ExprErrorKind::kFunctionFailed:
      // Joins both levels of the error, for example "Function atan2 failed: expected 2 arguments".
      return fmt::format("Function {} failed: {}", text, function_error.to_string());
    case ExprErrorKind::kEvaluationFailed:
      return text;
  }
  return "?";
}

}  // namespace vimo::expression
