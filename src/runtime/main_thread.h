// The main thread: the one thread that may touch windows and the web views.
//
// Other threads hand it work with `post`; closures run one at a time, in the order they
// were posted. The desktop shell implements it over its event loop; `LoopMainThread`
// runs its own loop on a thread of its own, for the loopback host and for tests.
// `post` may be called from any thread, also from the main thread itself.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace vimo::runtime {

class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> work) = 0;
  // Whether the caller is running on the main thread.
  virtual bool is_current() const = 0;
};

class LoopMainThread final : public MainThread {
 public:
  LoopMainThread();
  // Runs what was posted before, then stops; later posts never run. Idempotent.
  // REQUIRES: not called on the main thread.
  void stop();
  ~LoopMainThread() override;  // stops

  void post(std::function<void()> work) override;
  bool is_current() const override;

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace vimo::runtime
