// The asynchronous runtime: a multi-threaded executor for command handlers, requests and
// streams, and a separate pool for blocking work (file walks, archives, evaluation,
// re-indexing), so blocking never starves the handlers.
//
// Coroutines are boost::asio awaitables. `run_blocking` runs a function on the blocking
// pool and resumes the awaiting coroutine on its own executor. The runtime is owned by
// the process's context; `shutdown` (also run by the destructor) stops both pools and
// joins their threads: work that has not finished is abandoned. Every member may be
// called from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <type_traits>
#include <utility>

namespace vimo::runtime {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  // REQUIRES: at least one thread of each kind.
  Runtime(unsigned worker_threads, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return workers_.get_executor(); }
  asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

  // Starts `task` on the workers and drops its result. An exception escaping the task
  // is a programming error and stops the program: tasks turn failures into values.
  template <class T>
  void spawn(Task<T> task) {
    asio::co_spawn(executor(), std::move(task), [](std::exception_ptr e, auto&&...) {
      if (e) std::rethrow_exception(e);
    });
  }

  // Runs `f` on the blocking pool and resumes on the caller's executor. Honours no
  // cancellation: once started, `f` runs to its end.
  template <class F>
  Task<std::invoke_result_t<F>> run_blocking(F f) {
    using R = std::invoke_result_t<F>;
    return asio::co_spawn(
        blocking_executor(), [f = std::move(f)]() mutable -> Task<R> { co_return f(); },
        asio::use_awaitable);
  }

  void shutdown();

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace vimo::runtime
