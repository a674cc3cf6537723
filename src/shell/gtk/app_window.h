// One window of the application: a GTK top-level window holding a web view that shows
// one route of the interface from the application's own origin, with the command bridge.
//
// Private to the GTK shell. Created, used and destroyed on the main thread only; the
// window lives until the object is destroyed (a close request only hides it; a window
// another X client destroys is hidden and made anew at the next showing, with the same
// page). The bridge, the main thread and the token must outlive the window.
//
// Windows without a frame are transparent where the page draws nothing (its rounded
// corners) when a compositor runs; without one they stay opaque.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "src/lib/app_config.h"
#include "src/runtime/main_thread.h"
#include "src/shell/bridge/bridge.h"

typedef struct _GdkMonitor GdkMonitor;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace vimo::shell {

struct WindowLinks {
  WebKitWebContext* context;  // borrowed: the shared web context with the `vimo-app` scheme
  runtime::MainThread& main_thread;
  Bridge& bridge;
  std::string_view token;  // the bridge token; must outlive the window
  // A view whose web process the new view shares (one process for all windows), or null.
  WebKitWebView* related_view = nullptr;
  int64_t start_time_us = 0;  // g_get_monotonic_time() when the program started
};

// The monitor the pointer is on; null when it is on none.
GdkMonitor* monitor_under_pointer();

class AppWindow {
 public:
  AppWindow(const WindowConfig& config, const WindowLinks& links);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Starts loading the window's page (once); `on_loaded`, when given, runs when the
  // first load has finished.
  void load();
  void on_first_load(std::function<void()> on_loaded) { on_loaded_ = std::move(on_loaded); }

  const std::string& label() const { return label_; }
  const std::string& title() const { return title_; }

  // Shows the window, restores it when minimised and gives it the focus; `time` is the
  // X server time of the user's action that asked for it (0: now).
  void show(uint32_t time = 0);
  void hide();
  bool is_visible() const;
  void set_keep_above(bool above);
  void set_fullscreen(bool fullscreen);
  void set_resizable(bool resizable);
  bool is_resizable() const;
  void set_maximized(bool maximized);
  bool is_maximized() const;
  bool is_fullscreen() const;
  // Asks the compositor to draw (or not) its shadow around the window.
  void set_shadow(bool shadow);
  bool has_shadow() const { return shadow_; }
  // Centres the window on its monitor, or on the one under the pointer (nothing when the
  // pointer is on none).
  void center(bool on_cursor_monitor);
  int scale_factor() const;
  // Logical pixels; the size is the content's (the windows have no frame of their own
  // or the window manager draws it).
  std::pair<int, int> size() const;
  void set_size(int width, int height);
  std::pair<int, int> position() const;
  void move(int x, int y);
  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }
  // Sets the height (physical pixels), keeps the width, and centres the window on its
  // monitor as if it were `placement_height` high.
  void resize_height_and_center(int32_t height, int32_t placement_height);

  // Delivers one event message to the page now, or once the page has loaded. With a
  // `confirm` name, logs once the page has run it (deep links, which tests follow).
  void deliver_event(std::string message, std::string confirm = {});

 private:
  friend struct AppWindowSignals;  // the GTK and WebKit signal handlers

  void flush_events();
  void probe_input_on_screen();
  void apply_shadow();

  std::string label_;
  std::string title_;
  std::string route_;
  bool loading_started_ = false;
  std::function<void()> on_loaded_;
  WindowLinks links_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool page_ready_ = false;                                  // our own page has finished loading
  std::deque<std::pair<std::string, std::string>> pending_;  // events waiting for the page
  bool probed_ = false;  // the first showing's input probe has run
  // Pins a window the user cannot resize to the size, or gives a resizable one its
  // smallest size back.
  void apply_size_hints(int width, int height);

  bool shadow_ = false;
  bool fullscreen_ = false;
  bool fixed_size_ = false;  // the user cannot resize it; only set_size does
  int min_width_ = 0;        // the smallest size the user may give a resizable window
  int min_height_ = 0;
};

}  // namespace vimo::shell
