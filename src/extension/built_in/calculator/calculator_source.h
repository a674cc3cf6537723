// CalculatorSource: the query source that answers the search box when its text is a
// calculation. The evaluation (calculator.h) runs on the runtime's blocking pool; the
// answer is at most one hit, id "Calculator", whose payload holds the expression with its
// kind ("query") and the result as value text, Chinese and English words ("result").
//
// Registered with the id "Calculator" and the type "local"; its name is the computer's host
// name ("Calculator" when that cannot be read). Immutable after construction: any thread,
// any number of searches at once. The runtime outlives the source.
#pragma once

#include "src/lib/runtime/runtime.h"
#include "src/search/query_source.h"

namespace vimo::extension::calculator {

inline constexpr double kCalculatorBaseScore = 2000.0;

class CalculatorSource : public search::SearchSource {
 public:
  explicit CalculatorSource(runtime::Runtime& runtime, double base_score = kCalculatorBaseScore)
      : runtime_(runtime), base_score_(base_score) {}

  search::QuerySource get_type() const override;

  // Never fails. Resumes on the caller's executor; cancelling the awaiting task stops the
  // wait at once (the evaluation itself runs to its end and its answer is dropped).
  runtime::Task<search::SourceResult<search::QueryResponse>> search(
      search::SearchQuery query) const override;

 private:
  runtime::Runtime& runtime_;
  double base_score_;
};

}  // namespace vimo::extension::calculator
