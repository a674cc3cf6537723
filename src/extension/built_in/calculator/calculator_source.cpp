#include "src/extension/built_in/calculator/calculator_source.h"

#include "src/extension/built_in/calculator/calculator.h"
#include "src/os/host/host_name.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::built_in::calculator");

namespace vimo::extension::calculator {
namespace {

constexpr std::string_view kId = "Calculator";

common::Document calculation_document(const Calculation& c) {
  common::Document doc;
  doc.id = std::string(kId);
  doc.category = std::string(kId);
  doc.source =
      common::DataSourceReference{"local", std::string(kId), std::string(kId), "font_Calculator"};
  doc.payload = json::Object{
      {"query", json::Object{{"type", c.query.type}, {"value", c.query.value}}},
      {"result",
       json::Object{{"value", c.result.value}, {"toZh", c.result.to_zh}, {"toEn", c.result.to_en}}},
  };
  return doc;
}

}  // namespace

search::QuerySource CalculatorSource::get_type() const {
  return search::QuerySource{std::string(search::kLocalSourceType), std::string(kId),
                             os::host_name_or(kId)};
}

search::SourceResult<search::QueryResponse> CalculatorSource::search_blocking(
    const search::SearchQuery& query, std::stop_token) const {
  search::QueryResponse response{get_type(), {}, 0};
  auto text = query.query_strings.find("query");
  if (text == query.query_strings.end() || trim_query(text->second).empty()) return response;

  std::optional<Calculation> result;
  try {
    result = calculate(text->second);
  } catch (const std::exception& e) {
    LOG_ERROR("evaluating [{}] failed: {}", text->second, e.what());
  }
  if (!result) return response;
  response.hits.emplace_back(calculation_document(*result), base_score_);
  response.total_hits = 1;
  return response;
}

}  // namespace vimo::extension::calculator
