/*
 * Keeps two Asio thread pools behind one pointer: coroutines start on the workers, while blocking
 * functions are posted to the other pool through its executor.
 */
#include "src/runtime/runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>

namespace vimo::runtime {

struct Runtime::Pools {
  Pools(unsigned workers, unsigned blocking) : workers(workers), blocking(blocking) {}
  asio::thread_pool workers;
  asio::thread_pool blocking;
};

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : pools_(std::make_unique<Pools>(worker_threads, blocking_threads)) {}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() { return pools_->workers.get_executor(); }

asio::any_io_executor Runtime::blocking_executor() { return pools_->blocking.get_executor(); }

void Runtime::spawn(Task<void> task) {
  // Rethrown on a pool thread, the exception finds no handler there, so std::terminate ends the
  // program.
  asio::co_spawn(executor(), std::move(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
}

void Runtime::shutdown() {
  // Both pools are stopped before either is joined, so queued work is skipped and the joins wait
  // only for functions already running.
  pools_->workers.stop();
  pools_->blocking.stop();
  pools_->workers.join();
  pools_->blocking.join();
}

}  // namespace vimo::runtime
