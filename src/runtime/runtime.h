// The asynchronous runtime: a multi-threaded executor for command handlers, requests and
// streams, and a separate pool for blocking work (file walks, archives, evaluation,
// re-indexing), so blocking never starves the handlers.
//
// Coroutines are boost::asio awaitables (`Task<T>`); offload.h moves work to the
// blocking pool or the main thread and awaits it. The runtime is owned by the process's
// services; `shutdown` (also run by the destructor) stops both pools and joins their
// threads: work that has not finished is abandoned. Every member may be called from any
// thread. The pools themselves stay out of this header, so including it costs little.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>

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

  asio::any_io_executor executor();
  asio::any_io_executor blocking_executor();

  // Starts `task` on the workers. An exception escaping the task is a programming error
  // and stops the program: tasks turn failures into values.
  void spawn(Task<void> task);

  void shutdown();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace vimo::runtime
