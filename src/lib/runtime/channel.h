// Channels and one-shot replies between tasks and threads.
//
// `Channel<T>` is a queue of values that coroutines await (boost::asio's concurrent
// channel: any thread may send or receive). `OneShot<T>` carries exactly one value from
// whoever produces it (any thread, often a thread outside the runtime, like the engine's
// own thread) to the one task that awaits it. Awaiting honours cancellation of the
// awaiting task; the value is then dropped when it arrives.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <atomic>
#include <memory>
#include <optional>

#include "src/lib/runtime/runtime.h"

namespace vimo::runtime {

template <class T>
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

template <class T>
class OneShot {
 public:
  explicit OneShot(asio::any_io_executor executor)
      : state_(std::make_shared<State>(executor)) {}

  // The sending half: copyable, usable once, from any thread.
  class Sender {
   public:
    // Returns false when the value was sent already or nobody waits any more.
    bool send(T value) const {
      if (state_->sent.exchange(true)) return false;
      return state_->channel.try_send(boost::system::error_code(), std::move(value));
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<typename OneShot::State> state) : state_(std::move(state)) {}
    std::shared_ptr<typename OneShot::State> state_;
  };

  Sender sender() const { return Sender(state_); }

  // The value, or nothing when every sender is gone without sending (see `close`).
  Task<std::optional<T>> receive() {
    auto [ec, value] = co_await state_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }

  // Makes a waiting `receive` end with nothing (for a producer that gives up).
  void close() { state_->channel.close(); }

 private:
  struct State {
    explicit State(asio::any_io_executor executor) : channel(executor, 1) {}
    Channel<T> channel;
    std::atomic<bool> sent{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace vimo::runtime
