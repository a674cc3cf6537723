#include "src/extension/built_in/calculator/calculator.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "lib/common/strings.h"
#include "lib/expression/expression.h"
#include "src/extension/built_in/calculator/number_words.h"

namespace vimo::extension::calculator {

using expression::default_eval_context;
using expression::evaluate_postfix;
using expression::ExprTokenKind;
using expression::to_postfix;
using expression::tokenize_expression;

std::string_view trim_query(std::string_view text) { return trim_white_space(text); }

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
