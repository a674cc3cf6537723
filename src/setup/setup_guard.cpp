/*
 * Lets one task at a time hold the set-up; the others queue a one-shot sender, sleep without the
 * mutex and recheck the flags when woken.
 */
#include "src/setup/setup_guard.h"

#include "src/runtime/channel.h"

namespace vimo::setup {

struct SetupGuard::Waiters {
  std::vector<runtime::OneShot<bool>::Sender> senders;
};

SetupGuard::SetupGuard() : waiters_(std::make_unique<Waiters>()) {}
SetupGuard::~SetupGuard() = default;

runtime::Task<bool> SetupGuard::acquire() {
  auto executor = co_await runtime::asio::this_coro::executor;
  for (;;) {
    std::optional<runtime::OneShot<bool>> wake;
    {
      std::lock_guard lock(mutex_);
      if (done()) co_return false;
      if (!running_) {
        running_ = true;
        co_return true;
      }
      wake.emplace(executor);
      // Queued under the lock that checked `running_`, so a release cannot fall in between and
      // leave this task asleep.
      waiters_->senders.push_back(wake->sender());
    }
    // Woken when the running set-up ends; then look at the flag again.
    co_await wake->receive();
  }
}

void SetupGuard::release(bool completed) {
  std::vector<runtime::OneShot<bool>::Sender> senders;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    if (completed) done_.store(true, std::memory_order_release);
    senders.swap(waiters_->senders);
  }
  // Sent after unlocking, so woken tasks do not meet a held mutex.
  for (const auto& sender : senders) sender.send(true);
}

}  // namespace vimo::setup
