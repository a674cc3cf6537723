/*
 * Checks that values cross from ordinary threads to coroutines. Each test spawns a coroutine that
 * receives on a worker, feeds or closes the channel from outside the runtime, and blocks on a
 * future until the coroutine reports what it got.
 */
#include "src/runtime/channel.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vimo::runtime {
namespace {

TEST(OneShot, CarriesOneValueFromAnotherThread) {
  Runtime rt(1, 1);
  std::promise<std::optional<int>> got;
  OneShot<int> reply(rt.executor());
  // A named lambda: a coroutine keeps a pointer to its lambda, which must outlive it.
  auto wait = [&]() -> Task<void> { got.set_value(co_await reply.receive()); };
  rt.spawn(wait());
  // The closure owns the only sender. If 7 is sent before the coroutine waits, the one-slot
  // channel buffers it, so either order passes. When the closure dies, its token finds `sent` set
  // and leaves the channel open.
  std::thread producer([sender = reply.sender()] {
    EXPECT_TRUE(sender.send(7));
    EXPECT_FALSE(sender.send(8));  // one value only
  });
  producer.join();
  EXPECT_EQ(got.get_future().get(), 7);
}

TEST(OneShot, ClosedWithoutValueGivesNothing) {
  Runtime rt(1, 1);
  std::promise<std::optional<int>> got;
  OneShot<int> reply(rt.executor());
  auto wait = [&]() -> Task<void> { got.set_value(co_await reply.receive()); };
  rt.spawn(wait());
  // May run before or after the coroutine starts waiting: a receive on a closed, empty channel
  // fails as well, so both orders end in nullopt.
  reply.close();
  EXPECT_EQ(got.get_future().get(), std::nullopt);
}

TEST(Channel, DeliversInOrder) {
  Runtime rt(2, 1);
  // Room for 8 lets all three `try_send` calls succeed even if `drain` has not started yet; a full
  // channel would make them return false.
  Channel<int> channel(rt.executor(), 8);
  std::promise<std::vector<int>> got;
  auto drain = [&]() -> Task<void> {
    std::vector<int> values;
    for (int i = 0; i < 3; ++i)
      values.push_back(co_await channel.async_receive(asio::use_awaitable));
    got.set_value(values);
  };
  rt.spawn(drain());
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(channel.try_send(boost::system::error_code(), i));
  EXPECT_EQ(got.get_future().get(), (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace vimo::runtime
