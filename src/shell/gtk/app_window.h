// One window of the application: a GTK top-level window holding a web view that shows
// one route of the interface from the application's own origin, with the command bridge.
//
// Private to the GTK shell. Created, used and destroyed on the main thread only; the
// window lives until the object is destroyed (a close request only hides it). The
// bridge, the main thread and the token must outlive the window.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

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
};

class AppWindow {
 public:
  AppWindow(const WindowConfig& config, const WindowLinks& links);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  const std::string& label() const { return label_; }
  const std::string& title() const { return title_; }

  void show();
  void hide();
  bool is_visible() const;
  // Sets the height (physical pixels), keeps the width, and centres the window on its
  // monitor as if it were `placement_height` high.
  void resize_height_and_center(int32_t height, int32_t placement_height);

  // Delivers one event message to the page now, or once the page has loaded.
  void deliver_event(std::string message);

 private:
  friend struct AppWindowSignals;  // the GTK and WebKit signal handlers

  void flush_events();

  std::string label_;
  std::string title_;
  WindowLinks links_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool page_ready_ = false;          // our own page has finished loading
  std::deque<std::string> pending_;  // events waiting for the page
};

}  // namespace vimo::shell
