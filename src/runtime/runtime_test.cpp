/*
 * Exercises the runtime together with the offload functions and LoopMainThread. Coroutines run on
 * a single worker while the test thread blocks on futures that they or their offloaded functions
 * fulfil, so the order of events rests on promises rather than on timing.
 */
#include "src/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <thread>

#include "src/runtime/main_thread.h"
#include "src/runtime/offload.h"

namespace vimo::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockingWorkResumesOnTheWorkers) {
  Runtime rt(1, 1);
  std::promise<std::pair<std::optional<int>, bool>> done;
  auto task = [&]() -> Task<void> {
    std::thread::id blocking_thread;
    std::optional<int> value = co_await run_blocking(rt, [&] {
      // Written on the blocking thread and read after the co_await. The answer passing through the
      // one-shot channel orders the two, so no lock is needed.
      blocking_thread = std::this_thread::get_id();
      return 41;
    });
    // Resumed off the blocking pool, on the worker.
    done.set_value({value, std::this_thread::get_id() != blocking_thread});
  };
  rt.spawn(task());
  auto [value, back_on_worker] = done.get_future().get();
  EXPECT_EQ(value, 41);
  EXPECT_TRUE(back_on_worker);
}

// A cancelled wait ends at once, tells the work to stop, and drops its result.
TEST(Runtime, CancelledBlockingWorkIsToldToStop) {
  Runtime rt(1, 1);
  std::promise<void> started;
  std::promise<bool> stopped;
  std::promise<std::optional<std::monostate>> waited;
  asio::cancellation_signal cancel;
  auto task = [&]() -> Task<void> {
    waited.set_value(co_await run_blocking(rt, [&](std::stop_token stop) {
      // Proves the function is running before the test cancels. Cancelled earlier, it might never
      // start, and `stopped` would never be set.
      started.set_value();
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      stopped.set_value(true);
    }));
  };
  // Calls co_spawn directly because `Runtime::spawn` has no way to bind a cancellation slot.
  asio::co_spawn(rt.executor(), task(),
                 asio::bind_cancellation_slot(cancel.slot(), [](std::exception_ptr) {}));
  started.get_future().wait();
  // A cancellation signal is not thread-safe. Posting the emit to the only worker keeps it from
  // running at the same time as the coroutine it cancels.
  asio::post(rt.executor(), [&] { cancel.emit(asio::cancellation_type::terminal); });
  EXPECT_EQ(waited.get_future().get(), std::nullopt);
  EXPECT_TRUE(stopped.get_future().get());
}

TEST(Runtime, RunsOnTheMainThreadAndAwaitsTheResult) {
  Runtime rt(1, 1);
  LoopMainThread main;
  std::promise<std::optional<bool>> got;
  auto task = [&]() -> Task<void> {
    got.set_value(co_await run_on_main_thread(main, [&] { return main.is_current(); }));
  };
  rt.spawn(task());
  // Compares an optional with true, so a wait that ended with nothing fails here just as false
  // would.
  EXPECT_EQ(got.get_future().get(), true);
}

// A main thread that stops before running the closure must not leave the task hanging.
TEST(Runtime, StoppedMainThreadEndsTheWaitWithNothing) {
  Runtime rt(1, 1);
  LoopMainThread main;
  main.stop();
  std::promise<std::optional<std::monostate>> got;
  // The stopped loop discards the closure, and with it the only sender. The sender's token then
  // closes the unsent channel, which ends the wait.
  auto task = [&]() -> Task<void> { got.set_value(co_await run_on_main_thread(main, [] {})); };
  rt.spawn(task());
  EXPECT_EQ(got.get_future().get(), std::nullopt);
}

TEST(Runtime, ShutdownAbandonsWaitingTasks) {
  auto rt = std::make_unique<Runtime>(1, 1);
  // The lambda is a temporary that is gone after this statement, so the coroutine body must not
  // use captures.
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
  {
    // The inner scope makes the destructor join the loop's thread before `seen` is read, so the
    // vector needs no lock.
    LoopMainThread main;
    EXPECT_FALSE(main.is_current());
    for (int i = 0; i < 5; ++i) {
      main.post([&, i] {
        EXPECT_TRUE(main.is_current());
        seen.push_back(i);
      });
    }
  }  // the destructor runs what was posted
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace vimo::runtime
