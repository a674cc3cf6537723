/*
 * Checks that blocking work hands control back to a worker, that destroying a runtime drops a
 * waiting task, and that the main-thread loop keeps the order of its closures. The tests
 * themselves run outside the runtime, so they wait on a promise or on a destructor.
 */
#include "src/lib/runtime/runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <future>
#include <thread>

#include "src/lib/runtime/main_thread.h"

namespace vimo::runtime {
namespace {

TEST(Runtime, BlockingWorkResumesOnTheWorkers) {
  Runtime rt(1, 1);
  std::promise<std::pair<int, bool>> done;
  // The coroutine reaches its captures through this lambda object, so `task` must outlive their
  // use; waiting on the future below sees to that.
  auto task = [&]() -> Task<void> {
    std::thread::id blocking_thread;
    int value = co_await rt.run_blocking([&] {
      blocking_thread = std::this_thread::get_id();
      return 41;
    });
    // Resumed off the blocking pool, on the worker.
    bool back_on_worker = std::this_thread::get_id() != blocking_thread;
    done.set_value({value + 1, back_on_worker});
  };
  rt.spawn(task());
  auto [value, back_on_worker] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(back_on_worker);
}

TEST(Runtime, ShutdownAbandonsWaitingTasks) {
  auto rt = std::make_unique<Runtime>(1, 1);
  rt->spawn([&]() -> Task<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::hours(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }());
  rt.reset();  // returns without waiting an hour
  SUCCEED();
}

TEST(LoopMainThread, RunsClosuresInOrderOnItsThread) {
  std::vector<int> seen;
  std::promise<void> done;
  {
    LoopMainThread main;
    EXPECT_FALSE(main.is_current());
    for (int i = 0; i < 5; ++i) {
      main.post([&, i] {
        EXPECT_TRUE(main.is_current());
        seen.push_back(i);
      });
    }
  }  // the destructor runs what was posted
  // Read after the loop has ended, so `seen` needs no lock.
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace vimo::runtime
