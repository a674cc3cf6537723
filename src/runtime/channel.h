// Channels and one-shot replies between tasks and threads.
//
// `Channel<T>` is a queue of values that coroutines await (boost::asio's concurrent
// channel: any thread may send or receive). `OneShot<T>` carries exactly one value from
// whoever produces it (any thread, often a thread outside the runtime, like the engine's
// own thread) to the one task that awaits it. Awaiting honours cancellation of the
// awaiting task; the value is then dropped when it arrives. When every copy of the
// sender is gone without sending, the wait ends with nothing.
#pragma once

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <optional>

#include "src/runtime/runtime.h"

namespace vimo::runtime {

template <class T>
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

template <class T>
class OneShot {
  struct State {
    explicit State(asio::any_io_executor executor) : channel(executor, 1) {}
    Channel<T> channel;
    std::atomic<bool> sent{false};
  };
  // Shared by the copies of one sender; the last copy to go closes an unsent channel.
  struct SenderToken {
    explicit SenderToken(std::shared_ptr<State> s) : state(std::move(s)) {}
    SenderToken(const SenderToken&) = delete;
    SenderToken& operator=(const SenderToken&) = delete;
    std::shared_ptr<State> state;
    ~SenderToken() {
      if (!state->sent.load()) state->channel.close();
    }
  };

 public:
  explicit OneShot(asio::any_io_executor executor) : state_(std::make_shared<State>(executor)) {}

  // The sending half: copyable, usable once, from any thread.
  class Sender {
   public:
    // Returns false when the value was sent already or nobody waits any more.
    bool send(T value) const {
      State& state = *token_->state;
      if (state.sent.exchange(true)) return false;
      return state.channel.try_send(boost::system::error_code(), std::move(value));
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<SenderToken> token) : token_(std::move(token)) {}
    std::shared_ptr<SenderToken> token_;
  };

  // REQUIRES: called once; copy the sender to hand it to several producers.
  Sender sender() const { return Sender(std::make_shared<SenderToken>(state_)); }

  // The value, or nothing when the wait was cancelled, `close` was called or every
  // sender is gone without sending.
  Task<std::optional<T>> receive() {
    auto [ec, value] = co_await state_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }

  // Makes a waiting `receive` end with nothing (for a producer that gives up).
  void close() { state_->channel.close(); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vimo::runtime
