/*
 * Runs queued jobs one at a time on a single thread, handing each the std::any slot kept under its
 * name. send() queues a job and wakes the thread; main_loop() takes the oldest and runs it, so
 * state that stays in a slot needs no lock of its own. start() has to come first, as send()
 * refuses jobs until the thread is running.
 */
#include "src/extension/built_in/applications/engine_runtime.h"

#include <pthread.h>

#include <future>
#include <system_error>

#include "lib/common/panic.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::built_in::quarn_engine_runtime");

namespace vimo::extension::applications {
namespace {

class FunctionJob : public EngineJob {
 public:
  FunctionJob(std::string name, std::function<void(std::any&)> run)
      : name_(std::move(name)), run_(std::move(run)) {}
  std::string_view name() const override { return name_; }
  void run(std::any& slot) override { run_(slot); }

 private:
  std::string name_;
  std::function<void(std::any&)> run_;
};

constexpr const char* kThreadName = "Quarn engine runtime thread";

}  // namespace

std::unique_ptr<EngineJob> make_engine_job(std::string name,
                                           std::function<void(std::any&)> run) {
  return std::make_unique<FunctionJob>(std::move(name), std::move(run));
}

EngineRuntime::~EngineRuntime() {
  {
    // Set under the mutex so the change cannot fall between the loop's check and its sleep, which
    // would leave the join below waiting.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Only after the join, since the loop uses slots_ without the mutex. Jobs still queued are
  // destroyed without having run.
  queue_.clear();
  slots_.clear();
}

void EngineRuntime::start() {
  LOG_TRACE("starting Quarn engine runtime");
  std::promise<void> started;
  std::future<void> start_signal = started.get_future();
  {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) panic("the engine runtime thread is started twice");
  }
  try {
    thread_ = std::thread([this, started = std::move(started)]() mutable {
      // The kernel keeps 15 bytes of a thread name.
      ::pthread_setname_np(::pthread_self(), std::string(kThreadName).substr(0, 15).c_str());
      {
        std::lock_guard lock(mutex_);
        running_ = !stopping_;
      }
      started.set_value();
      main_loop();
    });
  } catch (const std::system_error& e) {
    panic(std::string("failed to start thread [") + kThreadName + "] due to error [" + e.what() +
          "]");
  }
  // running_ is set before the signal, so a send() right after start() is not refused.
  start_signal.wait();
  LOG_TRACE("Quarn engine runtime started");
}

bool EngineRuntime::started() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool EngineRuntime::send(std::unique_ptr<EngineJob> job) {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void EngineRuntime::main_loop() {
  for (;;) {
    std::unique_ptr<EngineJob> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      // Moved out under the lock but run without it, so a long job does not block send() and a job
      // may itself call send().
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    auto slot = slots_.find(job->name());
    if (slot == slots_.end()) slot = slots_.emplace(std::string(job->name()), std::any()).first;
    try {
      job->run(slot->second);
    } catch (const std::exception& e) {
      // The loop goes on with the next job; the slot keeps whatever the failed one had stored.
      LOG_ERROR("engine job [{}] failed: {}", job->name(), e.what());
    }
  }
}

}  // namespace vimo::extension::applications
