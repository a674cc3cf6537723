// The tokenizer: a two-state reader (operand expected / operator expected) with a stack of
// the open parentheses, each a plain group or a call.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "lib/expression/expression.h"
#include "lib/common/panic.h"

namespace vimo::expression {
namespace {

// The kind on top of the stack decides whether a comma is accepted. In "f((1,2))" the comma sits
// directly inside a kGroup, so it fails as an unexpected character at position 4.
enum class Paren { kGroup, kCall };

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// The value of a number text that std::from_chars found out of range: overflow gives inf,
// underflow the nearest float, zero. Out of range needs a decimal exponent far beyond ±300,
// so the order of magnitude's sign decides which one it is.
double out_of_range_value(std::string_view text) {
  std::size_t i = 0;
  // Decimal order of magnitude: the count of integer digits after leading zeros, or minus the
  // count of zeros after the point, plus the exponent. "12e400" gives 2 + 400 = 402, so inf;
  // "0.001e-400" gives -2 - 400 = -402, so zero.
  std::int64_t magnitude = 0;
  while (i < text.size() && text[i] == '0') ++i;
  while (i < text.size() && is_digit(text[i])) ++i, ++magnitude;
  if (i < text.size() && text[i] == '.') ++i;
  // Zeros after the point shift the magnitude only when the integer part is all zeros; in
  // "100.001" the three integer digits already settle it.
  if (magnitude == 0) {
    while (i < text.size() && text[i] == '0') ++i, --magnitude;
  }
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t exponent = 0;
    for (; i < text.size(); ++i) {
      // The cap is applied at each digit, so a long exponent can't overflow the 64-bit product.
      // The subtraction relies on scan_number having admitted nothing but digits here.
      exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Reads a number at `pos`: digits, an optional fraction, an optional complete exponent.
// Returns the end of the number text, or `pos` when no number starts there.
std::size_t scan_number(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  while (i < text.size() && is_digit(text[i])) ++i;
  // A number needs a leading digit: ".5" is refused, while "5." is taken whole. Signs are left out
  // because the tokenizer emits them as unary operations.
  if (i == pos) return pos;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // Looks ahead with a second index and commits only if a digit follows. In "2e+" the number
    // ends after "2", and the "e" then fails where an operator is expected.
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t digits = j;
    while (j < text.size() && is_digit(text[j])) ++j;
    if (j > digits) i = j;
  }
  return i;
}

double number_value(std::string_view text) {
  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return out_of_range_value(text);
  // scan_number has already fixed the extent of the text, so a partial or failed parse here means
  // the two disagree about number syntax. That is an internal error, hence a panic instead of an
  // ExprError.
  if (ec != std::errc() || end != text.data() + text.size()) {
    panic("Unexpected parse result when parsing number text '" +
                             std::string(text) + "'");
  }
  return value;
}

// Same convention as scan_number: returning `pos` itself means that no name starts here.
std::size_t scan_name(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || !is_name_start(text[pos])) return pos;
  std::size_t i = pos + 1;
  while (i < text.size() && is_name_char(text[i])) ++i;
  return i;
}

// Infix operators only. '!' is postfix and is handled by the caller, because it must not switch
// the state back to operand expected.
std::optional<ExprOperation> binary_operation(char c) {
  switch (c) {
    case '+':
      return ExprOperation::kPlus;
    case '-':
      return ExprOperation::kMinus;
    case '*':
      return ExprOperation::kTimes;
    case '/':
      return ExprOperation::kDiv;
    case '%':
      return ExprOperation::kRem;
    case '^':
      return ExprOperation::kPow;
    default:
      return std::nullopt;
  }
}

ExprError tokenizer_error(ExprErrorKind kind, std::size_t position) {
  return ExprError::at(kind, position);
}

}  // namespace

Result<std::vector<ExprToken>> tokenize_expression(std::string_view text) {
  if (text.size() > kMaxExpressionLength) {
    return std::unexpected(tokenizer_error(ExprErrorKind::kInputTooLong, text.size()));
  }
  std::vector<ExprToken> tokens;
  std::vector<Paren> parens;
  // True at the start, so empty or blank text falls through the loop and ends as kOperandExpected.
  bool operand_expected = true;
  std::size_t pos = 0;
  auto skip_space = [&] {
    while (pos < text.size() && is_space(text[pos])) ++pos;
  };
  auto open = [&](Paren paren) -> bool {
    parens.push_back(paren);
    // Compared after the push, so exactly kMaxNestingDepth open parentheses are accepted and the
    // next one fails. Groups and calls share the limit.
    return parens.size() <= kMaxNestingDepth;
  };

  skip_space();
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char c = text[pos];
    if (operand_expected) {
      if (std::size_t end = scan_number(text, pos); end != pos) {
        tokens.push_back(ExprToken::num(number_value(text.substr(pos, end - pos))));
        operand_expected = false;
        pos = end;
      } else if (std::size_t name_end = scan_name(text, pos); name_end != pos) {
        std::size_t after = name_end;
        while (after < text.size() && is_space(text[after])) ++after;
        std::string name(text.substr(pos, name_end - pos));
        // Spaces may separate a function name from its parenthesis, so "sin (x)" is a call. The
        // state stays at operand expected, which makes "f()" fail at the ")".
        if (after < text.size() && text[after] == '(') {
          tokens.push_back(ExprToken::func(std::move(name)));
          if (!open(Paren::kCall)) {
            return std::unexpected(tokenizer_error(ExprErrorKind::kNestingTooDeep, after));
          }
          // The func token also stands for the opening parenthesis: no lparen token is pushed, yet
          // the matching ")" still yields an rparen.
          pos = after + 1;
        } else {
          tokens.push_back(ExprToken::var(std::move(name)));
          operand_expected = false;
          pos = name_end;
        }
      } else if (c == '+' || c == '-') {
        // An operand is still expected after a sign, so signs can stack: "2*--3" gives two unary
        // tokens before the 3.
        tokens.push_back(ExprToken::unary(c == '+' ? ExprOperation::kPlus : ExprOperation::kMinus));
        ++pos;
      } else if (c == '(') {
        tokens.push_back(ExprToken::lparen());
        if (!open(Paren::kGroup)) {
          return std::unexpected(tokenizer_error(ExprErrorKind::kNestingTooDeep, pos));
        }
        ++pos;
      }
    } else {
      if (c == '!') {
        // The state is left alone, so "3!!" gives two kFact tokens and a binary operator may
        // follow.
        tokens.push_back(ExprToken::unary(ExprOperation::kFact));
        ++pos;
      } else if (auto op = binary_operation(c)) {
        tokens.push_back(ExprToken::binary(*op));
        operand_expected = true;
        ++pos;
      } else if (c == ')' && !parens.empty()) {
        // A closed group counts as a finished operand; "(1)(2)" therefore fails at the second "(",
        // as there is no implicit multiplication.
        tokens.push_back(ExprToken::rparen());
        parens.pop_back();
        ++pos;
      } else if (c == ',' && !parens.empty() && parens.back() == Paren::kCall) {
        tokens.push_back(ExprToken::comma());
        operand_expected = true;
        ++pos;
      }
    }
    // A branch that accepts something advances `pos`, so no movement means that no rule of the
    // current state matched. This one check covers both states and keeps the loop from spinning.
    if (pos == start) {
      return std::unexpected(tokenizer_error(ExprErrorKind::kUnexpectedCharacter, start));
    }
    skip_space();
  }
  // Tested before the parentheses, so "(1+" reports the missing operand and not the unclosed
  // group.
  if (operand_expected) {
    return std::unexpected(tokenizer_error(ExprErrorKind::kOperandExpected, pos));
  }
  if (!parens.empty()) {
    // The second argument here is the number of parentheses still open, not a text position: "((1"
    // passes 2.
    return std::unexpected(tokenizer_error(ExprErrorKind::kUnclosedParentheses, parens.size()));
  }
  return tokens;
}

}  // namespace vimo::expression
