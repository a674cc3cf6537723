// Owning handles for the GLib objects of this folder's implementation files, and a
// cancellable tied to a stop token. Included by the file index's .cpp files only: nothing
// outside the file index sees GLib.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <stop_token>

namespace vimo::os::detail {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
template <class T>
using GMallocPtr = std::unique_ptr<T, GFreeDeleter>;

struct GStrvDeleter {
  void operator()(gchar** strv) const { g_strfreev(strv); }
};
using GStrv = std::unique_ptr<gchar*, GStrvDeleter>;

// A GError out-parameter that frees what it holds; out() clears it first.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() { g_clear_error(&error_); }
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  const GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

// A GCancellable cancelled when `stop` is signalled (at once if it already was).
class GCancellableOnStop {
 public:
  explicit GCancellableOnStop(std::stop_token stop) : cancellable_(g_cancellable_new()) {
    callback_.emplace(std::move(stop), Cancel{cancellable_.get()});
  }
  ~GCancellableOnStop() { callback_.reset(); }  // before the cancellable goes
  GCancellable* get() const { return cancellable_.get(); }

 private:
  struct Cancel {
    GCancellable* cancellable;
    void operator()() const { g_cancellable_cancel(cancellable); }
  };
  GObjectPtr<GCancellable> cancellable_;
  std::optional<std::stop_callback<Cancel>> callback_;
};

}  // namespace vimo::os::detail
