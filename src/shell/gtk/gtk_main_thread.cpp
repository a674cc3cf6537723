#include "src/shell/gtk/gtk_main_thread.h"

#include <glib.h>

namespace vimo::shell {

// Queued closures may outlive the object (they are freed by the main context, maybe
// never), so the "closed" flag lives in a block counted by its users.
namespace detail {

struct MainThreadShared {
  std::atomic<bool> closed{false};
  std::atomic<int> users{1};

  void release() {
    if (users.fetch_sub(1) == 1) delete this;
  }
};

}  // namespace detail

namespace {

struct Job {
  std::function<void()> work;
  detail::MainThreadShared* shared;
};

}  // namespace

GtkMainThread::GtkMainThread()
    : shared_(new detail::MainThreadShared), owner_(std::this_thread::get_id()) {}

GtkMainThread::~GtkMainThread() {
  close();
  shared_->release();
}

void GtkMainThread::post(std::function<void()> work) {
  shared_->users.fetch_add(1);
  auto* job = new Job{std::move(work), shared_};
  // An idle source at default priority, never an inline call: closures posted from the
  // main thread run after the current one, and all run in posting order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        if (!job->shared->closed.load()) job->work();
        return G_SOURCE_REMOVE;
      },
      job,
      [](gpointer data) {
        auto* job = static_cast<Job*>(data);
        job->shared->release();
        delete job;
      });
}

bool GtkMainThread::is_current() const { return std::this_thread::get_id() == owner_; }

void GtkMainThread::close() { shared_->closed.store(true); }

}  // namespace vimo::shell
