// Evaluation throughput of the calculator's evaluator, with muParser measured in the same
// run as the peer when it is built in (libmuparser-dev). Both sides read the text anew for
// every evaluation, since the launcher evaluates each query once; the "_Prepared" pair
// measures the evaluation of an already parsed expression alone.
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "lib/expression/expression.h"

#if VIMO_BENCH_WITH_MUPARSER
#if __has_include(<muParser.h>)
#include <muParser.h>
#else
#include <muParser/muParser.h>
#endif
#endif

namespace {

namespace calc = vimo::expression;

// Texts both evaluators read the same way.
constexpr std::array<std::string_view, 6> kExpressions = {
    "1 + 2 * 3",
    "(1.5 + 2.25) * (3 - 4.75) / 2",
    "2^10 + sqrt(16) * -3",
    "sin(pi / 4) * cos(pi / 3) + ln(2.5) - exp(0.5)",
    "max(1, 5, 3, 9, 2) - min(4, 8, 0.5) + abs(-3.5) * sqrt(7.8)",
    "((((1 + 2) * 3 - 4) / 5 + 6) * 7 - 8) / 9 + 10 * (11 - 12 / (13 + 14))",
};

void BM_Vimo_TextToValue(benchmark::State& state) {
  const std::string_view text = kExpressions[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    auto value = calc::evaluate_expression(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Vimo_TextToValue)->DenseRange(0, kExpressions.size() - 1);

void BM_Vimo_Prepared(benchmark::State& state) {
  const std::string_view text = kExpressions[static_cast<std::size_t>(state.range(0))];
  auto postfix = calc::to_postfix(*calc::tokenize_expression(text));
  const calc::EvalContext& context = calc::default_eval_context();
  for (auto _ : state) {
    auto value = calc::evaluate_postfix(*postfix, context);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Vimo_Prepared)->DenseRange(0, kExpressions.size() - 1);

#if VIMO_BENCH_WITH_MUPARSER
void BM_MuParser_TextToValue(benchmark::State& state) {
  const std::string text(kExpressions[static_cast<std::size_t>(state.range(0))]);
  mu::Parser parser;
  parser.DefineConst("pi", 3.141592653589793);
  for (auto _ : state) {
    parser.SetExpr(text);
    double value = parser.Eval();
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MuParser_TextToValue)->DenseRange(0, kExpressions.size() - 1);

void BM_MuParser_Prepared(benchmark::State& state) {
  const std::string text(kExpressions[static_cast<std::size_t>(state.range(0))]);
  mu::Parser parser;
  parser.DefineConst("pi", 3.141592653589793);
  parser.SetExpr(text);
  parser.Eval();
  for (auto _ : state) {
    double value = parser.Eval();
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MuParser_Prepared)->DenseRange(0, kExpressions.size() - 1);
#endif

}  // namespace

BENCHMARK_MAIN();
