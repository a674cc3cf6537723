// The default evaluation context: pi, e and the built-in functions.
#include <cmath>
#include <limits>
#include <numbers>

#include "lib/expression/expression.h"

namespace vimo::expression {
namespace {

using Args = std::span<const double>;
using FunctionResult = std::expected<double, FunctionError>;

// The expected count travels in the error, so the message can tell the user how many arguments the
// function takes.
FunctionResult wrong_count(std::size_t expected) {
  return std::unexpected(FunctionError::wrong_argument_count(expected));
}

// Wraps a plain function with a check for exactly one argument. Only the count is refused: a value
// outside the function's domain comes back as the math library's result, so sqrt of -1 yields NaN
// and not an error.
ExprFunction one(double (*f)(double)) {
  return [f](Args args) -> FunctionResult {
    if (args.size() != 1) return wrong_count(1);
    return f(args[0]);
  };
}

// The leftmost argument is passed first, so the call atan2(1, 0) has y = 1 and x = 0.
ExprFunction two(double (*f)(double, double)) {
  return [f](Args args) -> FunctionResult {
    if (args.size() != 2) return wrong_count(2);
    return f(args[0], args[1]);
  };
}

// max and min skip arguments that are not a number; with all skipped the start value
// (-inf for max, inf for min) is the answer.
ExprFunction extreme(bool largest) {
  return [largest](Args args) -> FunctionResult {
    // Without this check a call with no arguments would return the infinite start value.
    if (args.empty()) {
      return std::unexpected(FunctionError::not_enough_arguments());
    }
    const double inf = std::numeric_limits<double>::infinity();
    double best = largest ? -inf : inf;
    // For max(2, NaN, 5), best goes from -inf to 2, stays there over the NaN and ends at 5.
    for (double x : args) {
      if (std::isnan(x)) continue;
      if (largest ? x > best : x < best) best = x;
    }
    return best;
  };
}

// Copies the sign bit, so zero does not give zero: 0.0 yields 1 and -0.0 yields -1. NaN is passed
// through.
double signum(double x) { return std::isnan(x) ? x : std::copysign(1.0, x); }

// Each lambda captures nothing and so converts to the function pointer that one and two take; it
// also picks the double overload of the std function.
EvalContext build_default_context() {
  EvalContext context;
  context.variables.emplace("pi", std::numbers::pi);
  context.variables.emplace("e", std::numbers::e);
  auto& f = context.functions;
  f.emplace("sqrt", one([](double x) { return std::sqrt(x); }));
  f.emplace("exp", one([](double x) { return std::exp(x); }));
  f.emplace("ln", one([](double x) { return std::log(x); }));
  f.emplace("log10", one([](double x) { return std::log10(x); }));
  f.emplace("abs", one([](double x) { return std::fabs(x); }));
  f.emplace("sin", one([](double x) { return std::sin(x); }));
  f.emplace("cos", one([](double x) { return std::cos(x); }));
  f.emplace("tan", one([](double x) { return std::tan(x); }));
  f.emplace("asin", one([](double x) { return std::asin(x); }));
  f.emplace("acos", one([](double x) { return std::acos(x); }));
  f.emplace("atan", one([](double x) { return std::atan(x); }));
  f.emplace("sinh", one([](double x) { return std::sinh(x); }));
  f.emplace("cosh", one([](double x) { return std::cosh(x); }));
  f.emplace("tanh", one([](double x) { return std::tanh(x); }));
  f.emplace("asinh", one([](double x) { return std::asinh(x); }));
  f.emplace("acosh", one([](double x) { return std::acosh(x); }));
  f.emplace("atanh", one([](double x) { return std::atanh(x); }));
  f.emplace("floor", one([](double x) { return std::floor(x); }));
  f.emplace("ceil", one([](double x) { return std::ceil(x); }));
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
  f.emplace("round", one([](double x) { return std::round(x); }));
  f.emplace("signum", one(signum));
  f.emplace("atan2", two([](double y, double x) { return std::atan2(y, x); }));
  f.emplace("max", extreme(true));
  f.emplace("min", extreme(false));
  return context;
}

}  // namespace

const EvalContext& default_eval_context() {
  // Built on a thread's first call and destroyed when that thread ends, so the returned reference
  // must not outlive the thread.
  thread_local const EvalContext context = build_default_context();
  return context;
}

}  // namespace vimo::expression
