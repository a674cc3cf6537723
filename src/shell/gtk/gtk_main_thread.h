// The main thread of the desktop program: the thread that runs the GLib default main
// context (the GTK event loop), where every window and web-view call happens.
//
// Build it on the thread that will run the loop. `post` may be called from any thread,
// also from the main thread itself; closures always run later, from the loop, one at a
// time and in the order they were posted. After `close` (called on the main thread when
// the loop has ended) closures still queued are dropped without running, so nothing
// reaches windows that are being torn down.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "src/runtime/main_thread.h"

namespace vimo::shell {

namespace detail {
struct MainThreadShared;
}

class GtkMainThread final : public runtime::MainThread {
 public:
  GtkMainThread();
  ~GtkMainThread() override;
  GtkMainThread(const GtkMainThread&) = delete;
  GtkMainThread& operator=(const GtkMainThread&) = delete;

  void post(std::function<void()> work) override;
  bool is_current() const override;

  // Stops running closures; those posted later are dropped as well.
  void close();

 private:
  detail::MainThreadShared* shared_;  // shared with the queued closures; freed by the last of them
  std::thread::id owner_;
};

}  // namespace vimo::shell
