// EngineRuntime: the one thread that owns the search engine's indexes (today the
// applications index). Other code never touches an index directly: it sends an
// `EngineJob`, which runs on this thread, one job at a time in the order sent, and answers
// on a reply channel of its own.
//
// Jobs are grouped by name: every job with one name shares one state slot (a std::any the
// jobs of that name agree on), which only this thread touches, so it needs no lock.
// `send` may be called from any thread. The object owns the thread: destroying it lets the
// running job finish, drops the jobs still queued (their reply channels close unanswered)
// and joins the thread.
#pragma once

#include <any>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vimo::extension::applications {

class EngineJob {
 public:
  virtual ~EngineJob() = default;
  virtual std::string_view name() const = 0;
  // Runs on the engine thread with the slot of the job's name.
  virtual void run(std::any& slot) = 0;
};

// A job made of a name and a function of the slot.
std::unique_ptr<EngineJob> make_engine_job(std::string name, std::function<void(std::any&)> run);

class EngineRuntime {
 public:
  EngineRuntime() = default;
  EngineRuntime(const EngineRuntime&) = delete;
  EngineRuntime& operator=(const EngineRuntime&) = delete;
  ~EngineRuntime();

  // Starts the thread "Quarn engine runtime thread" and returns once it runs. Stops the
  // program when the thread cannot be started, or when it was started before.
  void start();
  bool started() const;

  // Queues `job`. False, dropping the job, when the thread is not running (not started
  // yet, or stopping).
  bool send(std::unique_ptr<EngineJob> job);

 private:
  void main_loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<EngineJob>> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::map<std::string, std::any, std::less<>> slots_;  // the engine thread's only
  std::thread thread_;
};

}  // namespace vimo::extension::applications
