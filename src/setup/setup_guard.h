// SetupGuard: makes `backend_setup` run once per process. It is an asynchronous lock
// with a done flag: the first caller takes the set-up, callers that arrive meanwhile wait
// without blocking a thread and, once it has completed, return without doing anything.
// A set-up that ends without completing (an exception) lets the next waiter take it.
//
// One lives in the core's services (CoreServices::setup). Any thread may call it; the
// waits resume on the waiting task's executor.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "src/runtime/runtime.h"

namespace vimo::setup {

class SetupGuard {
 public:
  SetupGuard();
  ~SetupGuard();
  SetupGuard(const SetupGuard&) = delete;
  SetupGuard& operator=(const SetupGuard&) = delete;

  bool done() const { return done_.load(std::memory_order_acquire); }

  // Waits until no set-up runs. True: the caller now holds the set-up and must call
  // `release`. False: the set-up has completed meanwhile (or before).
  runtime::Task<bool> acquire();

  // Ends the caller's hold; `completed` sets the done flag. Wakes every waiter.
  void release(bool completed);

 private:
  struct Waiters;
  std::mutex mutex_;
  bool running_ = false;
  std::atomic<bool> done_{false};
  std::unique_ptr<Waiters> waiters_;
};

}  // namespace vimo::setup
