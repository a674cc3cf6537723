// CalculatorSource: the query source that answers the search box when its text is a
// calculation. The evaluation (calculator.h) runs on the runtime's blocking pool; the
// answer is at most one hit, id "Calculator", whose payload holds the expression with its
// kind ("query") and the result as value text, Chinese and English words ("result").
//
// Registered with the id "Calculator" and the type "local"; its name is the computer's host
// name ("Calculator" when that cannot be read). Immutable after construction: any thread,
// any number of searches at once. The runtime outlives the source.
#pragma once

#include "src/search/blocking_source.h"

namespace vimo::extension::calculator {

inline constexpr double kCalculatorBaseScore = 2000.0;

class CalculatorSource : public search::BlockingSearchSource {
 public:
  explicit CalculatorSource(runtime::Runtime& runtime, double base_score = kCalculatorBaseScore)
      : BlockingSearchSource(runtime), base_score_(base_score) {}

  search::QuerySource get_type() const override;

 protected:
  // Never fails: text that is no calculation finds nothing. A cancelled search stops
  // waiting at once; the evaluation itself runs to its end and its answer is dropped.
  search::SourceResult<search::QueryResponse> search_blocking(const search::SearchQuery& query,
                                                              std::stop_token) const override;

 private:
  double base_score_;
};

}  // namespace vimo::extension::calculator
