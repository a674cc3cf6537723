// Whether a launcher query is a calculation, and the texts of its answer.
//
// `calculate` does the whole work of the calculator's query source short of building the
// search hit: it trims the query, rejects texts that are no calculation (not an
// expression, or a lone number), evaluates the rest and writes the result as value text,
// Chinese words and English words. The query source runs it on the blocking pool and wraps
// the answer in a hit whose payload holds `query` and `result` as JSON objects.
//
// Pure functions; any thread may call them. Evaluation uses the calling thread's default
// context (see expression.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vimo::extension::calculator {

// The payload's "query": the kind of calculation and the expression text.
struct CalculationQuery {
  std::string type;
  std::string value;

  bool operator==(const CalculationQuery&) const = default;
};

// The payload's "result": "value", "toZh" and "toEn".
struct CalculationResult {
  std::string value;
  std::string to_zh;
  std::string to_en;

  bool operator==(const CalculationResult&) const = default;
};

struct Calculation {
  CalculationQuery query;
  CalculationResult result;

  bool operator==(const Calculation&) const = default;
};

// `text` without Unicode White_Space at either end. Bytes that are not valid UTF-8 are
// kept as they are.
std::string_view trim_query(std::string_view text);

// "sum", "subtract", "multiply", "divide" or "remainder" when the text holds exactly one
// of + - * / % (a sign counts as the character it is written with), else "expression".
std::string_view calculation_kind(std::string_view expression);

// The three texts of a result. "toZh" falls back to the value text outside ±1e52 and for
// inf and NaN; "toEn" falls back to it for NaN and is capitalised word by word.
CalculationResult result_texts(double v);

// The calculation a query asks for, or nullopt when it asks for none: an empty query, a
// text that does not tokenize, a lone number ("42", "1e3"), or a text that fails to convert
// or evaluate. A lone constant such as "pi" is a calculation.
std::optional<Calculation> calculate(std::string_view query);

}  // namespace vimo::extension::calculator
