// The calculator's expression evaluator: text to a 64-bit float in three stages.
//
// `tokenize_expression` reads the text into tokens, `to_postfix` orders them for a stack
// machine (shunting-yard, with argument counts for calls) and `evaluate_postfix` runs them
// against an `EvalContext` of named constants and functions. `evaluate_expression` chains
// the three with the calling thread's default context. Every failure is an `ExprError`
// value; each stage only produces the error kinds listed for it below.
//
// All functions are pure and may be called from any thread. `default_eval_context` returns
// a context owned by the calling thread, built on first use and never changed afterwards;
// do not hand it to another thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vimo::expression {

enum class ExprOperation { kPlus, kMinus, kTimes, kDiv, kRem, kPow, kFact };

// "Plus", "Minus", ... as error texts show an operation.
std::string_view operation_name(ExprOperation op);

enum class ExprTokenKind { kBinary, kUnary, kLParen, kRParen, kComma, kNumber, kVar, kFunc };

// One token. Only the members that belong to `kind` carry meaning: `op` for kBinary and
// kUnary, `number` for kNumber, `name` for kVar and kFunc, `arg_count` for kFunc (set by
// `to_postfix`). A kFunc token stands for the name and its opening parenthesis.
struct ExprToken {
  ExprTokenKind kind = ExprTokenKind::kNumber;
  ExprOperation op = ExprOperation::kPlus;
  double number = 0.0;
  std::string name;
  std::optional<std::size_t> arg_count;

  static ExprToken binary(ExprOperation op);
  static ExprToken unary(ExprOperation op);
  static ExprToken lparen();
  static ExprToken rparen();
  static ExprToken comma();
  static ExprToken num(double value);
  static ExprToken var(std::string name);
  static ExprToken func(std::string name, std::optional<std::size_t> arg_count = std::nullopt);

  // The kind's name with the content in parentheses: "Number(2.5)", "Binary(Pow)",
  // "Func(max, 3)", "LParen".
  std::string to_string() const;

  // Numbers compare by bits, so NaN tokens equal each other.
  bool operator==(const ExprToken& other) const;
};

// Why a function refused its arguments.
struct FunctionError {
  enum class Kind { kWrongArgumentCount, kNotEnoughArguments };
  Kind kind = Kind::kWrongArgumentCount;
  std::size_t expected = 0;  // for kWrongArgumentCount

  static FunctionError wrong_argument_count(std::size_t expected);
  static FunctionError not_enough_arguments();

  std::string to_string() const;
  bool operator==(const FunctionError&) const = default;
};

enum class ExprErrorKind {
  // tokenize_expression
  kUnexpectedCharacter,  // position: byte offset
  kUnclosedParentheses,  // position: number of parentheses still open
  kOperandExpected,
  kInputTooLong,    // position: the text's length in bytes
  kNestingTooDeep,  // position: byte offset of the parenthesis that went too deep
  // to_postfix
  kUnmatchedClosing,  // position: token index
  kMisplacedComma,    // position: token index
  kUnmatchedOpening,  // position: token index
  kOperandsMissing,   // position: index in the postfix output
  kOperandsLeftOver,
  // evaluate_postfix
  kUnknownVariableName,  // text: the name
  kUnknownFunctionName,  // text: the name
  kFunctionFailed,       // text: the name; function_error: the refusal
  kEvaluationFailed,     // text: the message
};

struct ExprError {
  ExprErrorKind kind = ExprErrorKind::kEvaluationFailed;
  std::size_t position = 0;
  std::string text;
  FunctionError function_error;

  static ExprError at(ExprErrorKind kind, std::size_t position);
  static ExprError with_text(ExprErrorKind kind, std::string text);

  std::string to_string() const;
  bool operator==(const ExprError&) const = default;
};

template <class T>
using Result = std::expected<T, ExprError>;

// Limits that keep a pasted or generated text from tying up the evaluating thread. Longer
// texts fail with kInputTooLong; more open parentheses at once fail with kNestingTooDeep.
inline constexpr std::size_t kMaxExpressionLength = 4096;
inline constexpr std::size_t kMaxNestingDepth = 256;

// A function of the context: takes the argument values, deepest (leftmost) first.
using ExprFunction = std::function<std::expected<double, FunctionError>(std::span<const double>)>;

// Named constants and functions; names compare exactly, letter case included.
struct EvalContext {
  std::map<std::string, double, std::less<>> variables;
  std::map<std::string, ExprFunction, std::less<>> functions;
};

[[nodiscard]] Result<std::vector<ExprToken>> tokenize_expression(std::string_view text);

// REQUIRES: `tokens` shaped as the tokenizer makes them. Other lists may stop the program on
// an operator the grammar cannot produce (a binary factorial, a unary times).
[[nodiscard]] Result<std::vector<ExprToken>> to_postfix(std::span<const ExprToken> tokens);

// REQUIRES: `postfix` not empty (an empty list is a broken invariant).
[[nodiscard]] Result<double> evaluate_postfix(std::span<const ExprToken> postfix,
                                              const EvalContext& context);

// pi, e and the built-in functions, owned by the calling thread.
const EvalContext& default_eval_context();

// Tokenize, convert and evaluate with the default context; the first error ends it.
[[nodiscard]] Result<double> evaluate_expression(std::string_view text);

}  // namespace vimo::expression
