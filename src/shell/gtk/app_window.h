// One window of the application: a GTK top-level window holding a web view that shows
// one route of the interface from the application's own origin, with the command bridge.
//
// Private to the GTK shell. Created, used and destroyed on the main thread only; the
// window lives until the object is destroyed (a close request only hides it). The
// bridge, the main thread and the token must outlive the window.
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
  bool fixed_size_ = false;  // the user cannot resize it; only set_size does
};

}  // namespace vimo::shell
