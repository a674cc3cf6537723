#include "src/extension/built_in/calculator/calculator.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "lib/expression/expression.h"
#include "src/extension/built_in/calculator/number_words.h"

namespace vimo::extension::calculator {

using expression::default_eval_context;
using expression::evaluate_postfix;
using expression::ExprTokenKind;
using expression::to_postfix;
using expression::tokenize_expression;

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length in bytes of a White_Space character that starts at `pos`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || pos + length > text.size()) return 0;
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  return is_white_space(c) ? length : 0;
}

// Start of the UTF-8 character that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

}  // namespace

std::string_view trim_query(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = white_space_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    if (start < begin || white_space_at(text, start) != end - start) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view calculation_kind(std::string_view expression) {
  constexpr std::string_view kOperators = "+-*/%";
  constexpr std::array<std::string_view, 5> kKinds = {"sum", "subtract", "multiply", "divide",
                                                      "remainder"};
  std::size_t count = 0;
  std::size_t which = 0;
  for (char c : expression) {
    const std::size_t at = kOperators.find(c);
    if (at == std::string_view::npos) continue;
    ++count;
    which = at;
  }
  return count == 1 ? kKinds[which] : "expression";
}

CalculationResult result_texts(double v) {
  CalculationResult result;
  result.value = value_text(v);
  result.to_zh = chinese_number_words(v).value_or(result.value);
  auto english = english_number_words(v);
  result.to_en = english ? capitalize_words(*english) : result.value;
  return result;
}

std::optional<Calculation> calculate(std::string_view query) {
  const std::string_view expression = trim_query(query);
  if (expression.empty()) return std::nullopt;
  auto tokens = tokenize_expression(expression);
  if (!tokens) return std::nullopt;
  if (tokens->size() == 1 && tokens->front().kind == ExprTokenKind::kNumber) return std::nullopt;
  auto postfix = to_postfix(*tokens);
  if (!postfix) return std::nullopt;
  auto value = evaluate_postfix(*postfix, default_eval_context());
  if (!value) return std::nullopt;
  return Calculation{
      .query = {.type = std::string(calculation_kind(expression)),
                .value = std::string(expression)},
      .result = result_texts(*value),
  };
}

}  // namespace vimo::extension::calculator
