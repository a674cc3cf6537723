/*
 * Runs posted closures on one dedicated thread that drives an io_context. A work guard keeps the
 * idle loop alive; stopping turns new posts away, then drops the guard so the loop ends once its
 * queue is empty, and joins the thread.
 */
#include "src/runtime/main_thread.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace vimo::runtime {

struct LoopMainThread::Loop {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
      context.get_executor()};
  std::atomic<bool> stopped{false};
  // Must stay the last member: the thread starts running during construction and uses `context`,
  // which has to exist by then.
  std::thread thread{[this] { context.run(); }};
};

LoopMainThread::LoopMainThread() : loop_(std::make_unique<Loop>()) {}

LoopMainThread::~LoopMainThread() { stop(); }

void LoopMainThread::stop() {
  loop_->stopped = true;
  loop_->guard.reset();
  // The check makes a second stop harmless, such as the destructor's after an explicit call.
  if (loop_->thread.joinable()) loop_->thread.join();
}

void LoopMainThread::post(std::function<void()> work) {
  // Work that can never run is released now, so whoever waits for it learns at once.
  if (loop_->stopped) return;
  boost::asio::post(loop_->context, std::move(work));
}

bool LoopMainThread::is_current() const {
  return loop_->thread.get_id() == std::this_thread::get_id();
}

}  // namespace vimo::runtime
