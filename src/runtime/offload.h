// Moving work off the runtime's workers and awaiting it: `run_blocking` runs a function
// on the blocking pool, `run_on_main_thread` runs a closure on the main thread (where
// windows live). Both resume the awaiting coroutine on its own executor.
//
// `run_blocking` honours cancellation: a cancelled wait ends at once with nothing, the
// function's stop token (when it takes one) is signalled and its result is dropped; a
// function that has not started yet does not start. `run_on_main_thread` ends with
// nothing when the wait is cancelled (the closure still runs) or the main thread stopped
// before running it.
// Results are carried in std::optional: a function returning void gives
// std::optional<std::monostate>. Any thread of the runtime may await either.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "src/runtime/channel.h"
#include "src/runtime/main_thread.h"
#include "src/runtime/runtime.h"

namespace vimo::runtime {

namespace detail {

template <class R>
using Carried = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

template <class F, class... A>
Carried<std::invoke_result_t<F, A...>> call_carried(F& f, A&&... a) {
  if constexpr (std::is_void_v<std::invoke_result_t<F, A...>>) {
    f(std::forward<A>(a)...);
    return std::monostate{};
  } else {
    return f(std::forward<A>(a)...);
  }
}

template <class F>
auto call_with_stop(F& f, std::stop_token stop) {
  if constexpr (std::is_invocable_v<F&, std::stop_token>) {
    return call_carried(f, std::move(stop));
  } else {
    return call_carried(f);
  }
}

template <class F>
using BlockingResult = decltype(call_with_stop(std::declval<F&>(), std::stop_token()));

}  // namespace detail

// `f` is callable with a std::stop_token or with nothing.
template <class F>
Task<std::optional<detail::BlockingResult<F>>> run_blocking(Runtime& runtime, F f) {
  using R = detail::BlockingResult<F>;
  OneShot<R> answer(co_await asio::this_coro::executor);
  std::stop_source stop;
  asio::post(runtime.blocking_executor(),
             [f = std::move(f), sender = answer.sender(), token = stop.get_token()]() mutable {
               if (token.stop_requested()) return;
               sender.send(detail::call_with_stop(f, std::move(token)));
             });
  std::optional<R> result = co_await answer.receive();
  if (!result) stop.request_stop();
  co_return result;
}

// REQUIRES: not awaited from the main thread itself (it would wait on itself).
template <class F>
Task<std::optional<detail::Carried<std::invoke_result_t<F&>>>> run_on_main_thread(
    MainThread& main_thread, F f) {
  using R = detail::Carried<std::invoke_result_t<F&>>;
  OneShot<R> answer(co_await asio::this_coro::executor);
  main_thread.post([f = std::move(f), sender = answer.sender()]() mutable {
    sender.send(detail::call_carried(f));
  });
  co_return co_await answer.receive();
}

}  // namespace vimo::runtime
