// VIMO_TRY: early return for std::expected.
//
// VIMO_TRY(expr) evaluates `expr` (a std::expected), returns its error from the enclosing
// function when it holds one, and otherwise yields its value (nothing for expected<void, E>).
// The enclosing function's error type must be constructible from the expression's, which
// is where errors are converted at a library boundary. Not for coroutines: they co_return.
#pragma once

#include <expected>
#include <utility>

#define VIMO_TRY(expr)                                             \
  ({                                                               \
    auto&& vimo_try_result_ = (expr);                              \
    if (!vimo_try_result_.has_value())                             \
      return std::unexpected(std::move(vimo_try_result_).error()); \
    std::move(vimo_try_result_).value();                           \
  })
