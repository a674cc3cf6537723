/*
 * Builds a GTK top-level window around a web view and carries traffic both ways between its page
 * and the program. Commands arrive as script messages, are checked for address and token and go to
 * the bridge; the reply is posted to the main thread before it reaches the page. Events wait in a
 * queue until the load signals report the application's page as ready, then run as scripts in the
 * order they came. The constructor only builds: load() must be called to fetch the page and show()
 * to put the window on screen.
 */
#include "src/shell/gtk/app_window.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "lib/common/panic.h"
#include "lib/json/reader.h"
#include "src/ports/window_host.h"
#include "src/shell/gtk/app_origin.h"
#include "src/shell/gtk/key_suppression.h"
#include "src/shell/gtk/media_permission.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shell::gtk");

namespace vimo::shell {
namespace {

// Events held for a page that has not loaded; a page that never loads must not make
// the queue grow without end.
constexpr size_t kMaxPendingEvents = 10000;

// How each window of the application looks; sizes in logical pixels. The description
// gives the size where it has one; the rest is the shell's own.
struct WindowStyle {
  // These defaults serve a label that window_style() does not list: a framed, resizable window of
  // 800 by 600 with no minimum size.
  const char* title = "Vimo AI";
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool decorated = true;
  bool resizable = true;
  bool keep_above = false;
  bool skip_taskbar = false;
  bool all_desktops = false;
  bool centred = false;
  bool shadow = true;
};

// Picks the look by label, then lets the configuration replace the size. Each assignment builds a
// whole new style, so a field left out of a branch has its default from the struct, not a value
// from elsewhere.
WindowStyle window_style(const WindowConfig& config) {
  WindowStyle style;
  if (config.label == "main") {
    style = {.title = "Vimo AI",
             .width = 680,
             .height = 590,
             .decorated = false,
             .resizable = false,
             .keep_above = true,
             .skip_taskbar = true,
             .all_desktops = true};
  } else if (config.label == "settings") {
    style = {.title = "Vimo AI Settings",
             .width = 1000,
             .height = 700,
             .min_width = 1000,
             .min_height = 700,
             .centred = true};
  } else if (config.label == "selection") {
    style = {.title = "Selection",
             .width = 800,
             .height = 600,
             .decorated = false,
             .resizable = false,
             .keep_above = true,
             .shadow = false};
  } else if (config.label == "chat") {
    style = {.title = "Vimo Chat",
             .width = 1000,
             .height = 800,
             .min_width = 1000,
             .min_height = 800,
             .centred = true};
  } else if (config.label == "check") {
    style = {.title = "Vimo AI Update",
             .width = 340,
             .height = 260,
             .min_width = 340,
             .min_height = 260,
             .decorated = false,
             .shadow = false};
  }
  // Width and height are replaced only together: a configuration of 900 by 0 keeps the style's own
  // size. The minimum is not touched, so a settings window configured as 1200 by 900 can still be
  // shrunk to 1000 by 700.
  if (config.width > 0 && config.height > 0) {
    style.width = config.width;
    style.height = config.height;
  }
  return style;
}

// A reply the page waits for, answered on the main thread once the command ends.
struct PendingReply {
  // Both pointers are references this object owns, taken in on_message(), so the context and the
  // reply outlive the signal handler while the command runs.
  JSCContext* context;
  WebKitScriptMessageReply* reply;

  // Turns the core's JSON text into a value of the page's own script context. The page receives an
  // error when the text does not parse, so its promise settles either way.
  void answer(const std::string& text) {
    if (JSCValue* value = jsc_value_new_from_json(context, text.c_str())) {
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, "the core's reply is not JSON");
    }
  }
  // Gives back the two references; deleting the object is therefore the last step, after the reply
  // has been answered or refused.
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// The token of a request, or nothing when the request is no object or has none.
std::optional<std::string> request_token(const json::Value& request) {
  // The type is checked before the lookup, and a token that is not a string counts as missing, so
  // the caller has just one refusal case to handle.
  if (!request.is_object()) return std::nullopt;
  const json::Value* token = request.find("token");
  if (token == nullptr || !token->is_string()) return std::nullopt;
  return token->as_string();
}

}  // namespace

// The handlers receive the window as the signal's user data, a plain pointer that holds no
// reference. That is why ~AppWindow() disconnects them before anything is destroyed.
struct AppWindowSignals {
  static gboolean on_delete(GtkWidget*, GdkEvent*, AppWindow* self) {
    // Windows live as long as the process: closing only hides, so the page keeps its
    // state and showing the window again is instant.
    self->hide();
    // TRUE stops GTK's default handling of a close request, which would destroy the widget.
    return TRUE;
  }

  // Keeps page_ready_ in step with the view. A new load clears it at once, so events raised during
  // a reload are queued and not run in a page that is about to go away.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, AppWindow* self) {
    if (load_event == WEBKIT_LOAD_STARTED) {
      self->page_ready_ = false;
    } else if (load_event == WEBKIT_LOAD_FINISHED) {
      const char* uri = webkit_web_view_get_uri(view);
      // The finished state is also reported after a failed load or for a foreign page, so the
      // address decides whether queued events may be delivered.
      self->page_ready_ = uri != nullptr && is_app_origin(uri);
      if (self->page_ready_) self->flush_events();
      // The callback is moved out before it is called, so it runs for the first finished load
      // only, and it may set a new one without that being overwritten. It also runs when the
      // loaded page is not the application's own, so it does not prove that the page is ready.
      if (self->on_loaded_) std::exchange(self->on_loaded_, nullptr)();
    }
  }

  // Handles one command from a page: address, token, then the bridge. Every path answers the reply
  // or hands it on to be answered later, and returns TRUE to tell WebKit that the message is
  // handled.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, AppWindow* self) {
    // The token proves the message comes from our page; the address makes sure the
    // view still shows our page, not one it was navigated to.
    const char* uri = webkit_web_view_get_uri(self->view_);
    if (uri == nullptr || !is_app_origin(uri)) {
      LOG_WARN("refused a command from a page outside the application in window [{}]",
               self->label_);
      webkit_script_message_reply_return_error_message(
          reply, "the command bridge is not available to this page");
      return TRUE;
    }
    char* raw = jsc_value_to_json(value, 0);
    // The conversion may yield null; an empty text then goes through the same parsing and token
    // check as any other message.
    std::string text = raw != nullptr ? raw : "";
    g_free(raw);
    json::Result<json::Value> request = json::parse(text);
    std::optional<std::string> token = request ? request_token(*request) : std::nullopt;
    if (!token || !same_token(*token, self->links_.token)) {
      LOG_WARN("refused a command without a valid bridge token in window [{}]", self->label_);
      webkit_script_message_reply_return_error_message(reply, "the request was refused");
      return TRUE;
    }
    if (const json::Value* cmd = request->find("cmd"); cmd != nullptr && cmd->is_string()) {
      LOG_DEBUG("command [{}] from window [{}]", cmd->as_string(), self->label_);
    }

    // The bridge answers after this handler has returned, so the context and reply need references
    // of their own. The raw pointer is shared by the two callbacks below and must be deleted
    // exactly once.
    auto* pending = new PendingReply{JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                     webkit_script_message_reply_ref(reply)};
    runtime::MainThread& main_thread = self->links_.main_thread;
    // The callback captures the main thread and not the window, so answering does not touch the
    // AppWindow. The answer is posted because script values and replies belong to the main thread,
    // wherever the bridge calls back.
    bool taken = self->links_.bridge.handle_request(text, [pending, &main_thread](std::string r) {
      main_thread.post([pending, r = std::move(r)] {
        pending->answer(r);
        delete pending;
      });
    });
    // When the bridge does not take the request, the object is freed here. This relies on the
    // bridge not calling the callback after it returned false, which would use and free the object
    // a second time.
    if (!taken) {
      webkit_script_message_reply_return_error_message(reply, "malformed request");
      delete pending;
    }
    return TRUE;
  }

  // The pointer's context menu is not the launcher's: the page shows its own menus.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, AppWindow*) {
    return TRUE;
  }

  // Another X client destroyed the window's X window. Left to GTK, the widget and its web
  // view would be destroyed under the object; instead the window forgets the X window,
  // and the next showing makes a new one around the same page.
  static gboolean on_destroy_event(GtkWidget*, GdkEvent*, AppWindow* self) {
    LOG_WARN("window [{}] was destroyed by another program; it is made anew when shown",
             self->label_);
    // The work is put off to an idle callback so that the widget is not unrealized in the middle
    // of handling its own event. The extra reference keeps the widget alive until then and is
    // dropped at the end; G_SOURCE_REMOVE makes the callback run once.
    g_idle_add(
        [](gpointer widget) {
          gtk_widget_hide(GTK_WIDGET(widget));
          gtk_widget_unrealize(GTK_WIDGET(widget));
          g_object_unref(widget);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(self->window_));
    // TRUE keeps GTK's own handler from destroying the widget before the idle callback runs.
    return TRUE;
  }

  // The window is made anew after a destruction: its hints go to the new X window.
  static void on_realize(GtkWidget*, AppWindow* self) { self->apply_shadow(); }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, AppWindow* self) {
    // Takes the state from the window system, so a change made by the window manager or the user
    // is seen as well as one made by set_fullscreen().
    self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  // A transparent window starts from nothing: the page paints what shows.
  static gboolean on_draw_clear(GtkWidget*, cairo_t* cr, AppWindow*) {
    // The SOURCE operator replaces the pixels. With cairo's default operator, painting a fully
    // transparent colour would leave the old content in place. Returning FALSE lets GTK go on to
    // draw the web view on top.
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
  }

  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    AppWindow* self) {
    LOG_ERROR("the web process of window [{}] ended unexpectedly [{}]", self->label_,
              static_cast<int>(reason));
    // No page is left to run scripts, so events from now on stay in the queue until a load of the
    // application's page finishes.
    self->page_ready_ = false;
  }
};

// Builds everything in dependency order: the content manager with its scripts, then the view that
// takes it at construction, then the window around the view. Nothing is loaded or shown yet.
AppWindow::AppWindow(const WindowConfig& config, const WindowLinks& links)
    : label_(config.label), links_(links) {
  WindowStyle style = window_style(config);
  title_ = style.title;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The name "vimo" appears again as the detail of the signal connected below; the two must stay
  // equal or no message arrives. Without the handler the page could not send commands, so a
  // failure ends the program.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "vimo",
                                                                              nullptr)) {
    panic("the command bridge's message handler could not be registered");
  }
  g_signal_connect(content, "script-message-with-reply-received::vimo",
                   G_CALLBACK(AppWindowSignals::on_message), this);
  std::string bootstrap = bridge_bootstrap_script(links.token);
  std::string pattern(kAppOriginPattern);
  // The list ends with a null pointer. Together with the top-frame setting it keeps the script,
  // and the token in it, to the application's own top-level pages.
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  std::string suppression = key_suppression_script();
  // This script carries no token and has no allow-list, so it runs in every frame of whatever page
  // the view shows.
  WebKitUserScript* keys =
      webkit_user_script_new(suppression.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, keys);
  webkit_user_script_unref(keys);

  // A related view shares its web process: one process serves every window.
  if (links.related_view != nullptr) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", links.related_view,
                                         "user-content-manager", content, nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", links.context,
                                         "user-content-manager", content, nullptr));
  }
  // The view holds its own reference by now, so the one from the creation is given back.
  g_object_unref(content);
  // The pages draw little: software drawing needs far less memory than a GL surface per
  // window and reaches the first frame sooner. The settings window is the exception: its
  // long pages scroll, and the web view scrolls its inner areas with the mouse wheel only
  // when it composites with GL.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   config.label == "settings"
                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "context-menu", G_CALLBACK(AppWindowSignals::on_context_menu), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(AppWindowSignals::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(AppWindowSignals::on_process_terminated), this);
  handle_media_permissions(view_, label_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, style.title);
  gtk_window_set_default_size(window, style.width, style.height);
  if (!style.resizable) {
    // A window that cannot be resized takes its content's size: pin the content to it.
    gtk_widget_set_size_request(GTK_WIDGET(view_), style.width, style.height);
  }
  gtk_window_set_resizable(window, style.resizable);
  fixed_size_ = !style.resizable;
  min_width_ = std::max(style.min_width, 0);
  min_height_ = std::max(style.min_height, 0);
  if (min_width_ > 0 && min_height_ > 0) {
    // The minimum is set only when both sides have one. The settings window, for example, cannot
    // be made smaller than 1000 by 700.
    GdkGeometry hints{};
    hints.min_width = min_width_;
    hints.min_height = min_height_;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, style.decorated);
  // A window without a frame shows the page's rounded corners: where the page draws
  // nothing, the desktop shows through. That needs a compositor; without one, the window
  // stays as opaque as the page's background.
  GdkScreen* screen = gtk_widget_get_screen(window_);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  if (!style.decorated && rgba != nullptr && gdk_screen_is_composited(screen)) {
    // The visual must be chosen before the window is realized, since an X window cannot change it
    // later. Being app-paintable keeps GTK from painting the theme's background, and the view's
    // background must be clear too or it would cover the transparency.
    gtk_widget_set_visual(window_, rgba);
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(AppWindowSignals::on_draw_clear), this);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  // Only remembered here: the shadow is a property of the X window, which does not exist before
  // the window is realized. on_realize() then applies it.
  shadow_ = style.shadow;
  gtk_window_set_keep_above(window, style.keep_above);
  gtk_window_set_skip_taskbar_hint(window, style.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, style.skip_taskbar);
  if (style.all_desktops) gtk_window_stick(window);
  if (style.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(AppWindowSignals::on_delete), this);
  g_signal_connect(window_, "destroy-event", G_CALLBACK(AppWindowSignals::on_destroy_event), this);
  g_signal_connect(window_, "realize", G_CALLBACK(AppWindowSignals::on_realize), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(AppWindowSignals::on_window_state),
                   this);

  route_ = config.route;
}

void AppWindow::load() {
  // The flag is set before the load begins and is never cleared, so further calls do nothing and
  // cannot restart a page that already holds state.
  if (loading_started_) return;
  loading_started_ = true;
  webkit_web_view_load_uri(view_, app_url(route_).c_str());
}

// Destroying the window also destroys the view inside it, so the signals of the view and its
// content manager are disconnected while both still exist. No handler can then be called with a
// pointer to this object.
AppWindow::~AppWindow() {
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
}

void AppWindow::show(uint32_t time) {
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present_with_time(GTK_WINDOW(window_), time != 0 ? time : GDK_CURRENT_TIME);
  // Measures only the main window's first showing; a later one would report the time since program
  // start, not the start-up time.
  if (label_ == "main" && !probed_) {
    probed_ = true;
    probe_input_on_screen();
  }
}

void AppWindow::hide() { gtk_widget_hide(window_); }

bool AppWindow::is_visible() const { return gtk_widget_get_visible(window_); }

void AppWindow::set_keep_above(bool above) {
  gtk_window_set_keep_above(GTK_WINDOW(window_), above);
}

void AppWindow::set_fullscreen(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  // Records the wish at once, so is_fullscreen() answers correctly before the window manager has
  // reacted. The state event that follows sets the field to what really happened.
  fullscreen_ = fullscreen;
}

bool AppWindow::is_fullscreen() const { return fullscreen_; }

void AppWindow::set_resizable(bool resizable) {
  // Returns when nothing changes. Otherwise the size is read before the hints change and set again
  // afterwards, so the switch itself does not alter the window's size.
  if (resizable == !fixed_size_) return;
  GtkWindow* window = GTK_WINDOW(window_);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  fixed_size_ = !resizable;
  apply_size_hints(width, height);
  gtk_window_resize(window, width, height);
}

bool AppWindow::is_resizable() const { return !fixed_size_; }

void AppWindow::set_maximized(bool maximized) {
  if (maximized) {
    gtk_window_maximize(GTK_WINDOW(window_));
  } else {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  }
}

bool AppWindow::is_maximized() const { return gtk_window_is_maximized(GTK_WINDOW(window_)); }

void AppWindow::set_shadow(bool shadow) {
  shadow_ = shadow;
  apply_shadow();
}

// Compositors on X11 read the shadow wish from the window's _COMPTON_SHADOW property.
void AppWindow::apply_shadow() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  // Without an X window there is nothing to write to: before realization on_realize() does it
  // later, and on another window system the wish is only remembered.
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  // Xlib expects data of format 32 as an array of long, even where long has 64 bits, so the value
  // must not be a 32-bit integer.
  unsigned long value = shadow_ ? 1 : 0;
  XChangeProperty(display, GDK_WINDOW_XID(gdk_window),
                  XInternAtom(display, "_COMPTON_SHADOW", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
}

GdkMonitor* monitor_under_pointer() {
  GdkDisplay* display = gdk_display_get_default();
  int x = 0;
  int y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x,
                          &y);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // The right and bottom edges are exclusive. With two monitors of width 1920 side by side, x =
    // 1919 is on the first and x = 1920 on the second, so no point belongs to both.
    if (x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height) {
      return monitor;
    }
  }
  return nullptr;
}

// Without the cursor option, the monitor is the one at the window's top-left corner, or one near
// it when the corner is off screen.
void AppWindow::center(bool on_cursor_monitor) {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  if (on_cursor_monitor) {
    monitor = monitor_under_pointer();
  } else {
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  auto [width, height] = size();
  // The monitor's origin is added because positions span the whole desktop. A window 680 wide on a
  // monitor that starts at x = 1920 and is 1920 wide goes to 1920 + (1920 - 680) / 2 = 2540.
  gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - width) / 2,
                  area.y + (area.height - height) / 2);
}

int AppWindow::scale_factor() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }

std::pair<int, int> AppWindow::size() const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return {width, height};
}

void AppWindow::set_size(int width, int height) {
  // A fixed window has its old size as minimum and maximum, so the hints must move to the new size
  // first or they would hold the resize back.
  if (fixed_size_) apply_size_hints(width, height);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void AppWindow::apply_size_hints(int width, int height) {
  GtkWindow* window = GTK_WINDOW(window_);
  // GTK keeps a window that is not resizable as large as its page's content, so a window
  // the user cannot resize stays resizable for GTK and is pinned by equal minimum and
  // maximum sizes instead.
  gtk_window_set_resizable(window, TRUE);
  GdkGeometry hints{};
  if (fixed_size_) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    return;
  }
  // Drops the size the view was pinned to, which would otherwise keep the window from shrinking.
  // Without a minimum, the empty hint mask also lifts the limits set while the window was fixed.
  gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
  hints.min_width = min_width_;
  hints.min_height = min_height_;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                min_width_ > 0 && min_height_ > 0 ? GDK_HINT_MIN_SIZE
                                                                  : static_cast<GdkWindowHints>(0));
}

std::pair<int, int> AppWindow::position() const {
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return {x, y};
}

void AppWindow::move(int x, int y) { gtk_window_move(GTK_WINDOW(window_), x, y); }

namespace {

// Logs when the first showing of a window has its text input on screen: the figure the
// start-up benchmark reads. A page whose style sheet was refused still works but shows
// unstyled: that is logged as an error, which the desktop test looks for.
struct InputProbe {
  // The label and start time are copies, so the callback needs nothing from the window object. The
  // callback owns the probe.
  std::string label;
  int64_t start_time_us;
};

// Looks for an input every 5 ms and gives up with 'absent' after 20 seconds. The two nested
// animation frames let the frame that draws the input pass before the time is taken. A style sheet
// with no rules counts as refused; a page that links none counts as styled.
constexpr const char* kInputProbeScript = R"js(
return await new Promise((resolve) => {
  const started = performance.now();
  const check = () => {
    if (document.querySelector('input, textarea')) {
      const sheets = [...document.querySelectorAll('link[rel="stylesheet"]')];
      const styled = sheets.every((link) => (link.sheet?.cssRules.length ?? 0) > 0);
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(styled ? 'styled' : 'unstyled')));
    } else if (performance.now() - started > 20000) {
      resolve('absent');
    } else {
      setTimeout(check, 5);
    }
  };
  check();
});)js";

// Runs once the script has resolved or failed. Ownership of the probe is taken first, so every
// return frees it. The result 'absent' is not logged.
void on_input_probed(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<InputProbe> probe(static_cast<InputProbe*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    LOG_DEBUG("no input probe for window [{}]: {}", probe->label,
              error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return;
  }
  gchar* state = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  // This only views the text in state, so state may be freed only after the last comparison.
  const std::string_view shown = state != nullptr ? state : "";
  if (shown == "styled" || shown == "unstyled") {
    LOG_INFO("the input of window [{}] is on screen [{}] ms after start", probe->label,
             (g_get_monotonic_time() - probe->start_time_us) / 1000);
  }
  if (shown == "unstyled") {
    LOG_ERROR("the page of window [{}] shows without its style sheet", probe->label);
  }
  g_free(state);
  g_object_unref(value);
}

}  // namespace

void AppWindow::probe_input_on_screen() {
  auto* probe = new InputProbe{label_, links_.start_time_us};
  // The script is the body of an async function, which is why this call is used and not a plain
  // evaluation: it waits for the promise and passes on its result. The length -1 means the text
  // ends at its null byte.
  webkit_web_view_call_async_javascript_function(view_, kInputProbeScript, -1, nullptr, nullptr,
                                                 nullptr, nullptr, &on_input_probed, probe);
}

// Resizes with the given height but places the window by placement_height, so its position can
// stay put while the height changes.
void AppWindow::resize_height_and_center(int32_t height, int32_t placement_height) {
  // GTK sizes in logical pixels; the commands speak physical ones.
  int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  int width = 0;
  int current_height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &current_height);
  // At scale 2, a physical height of 901 becomes 450 logical pixels, as the division drops the
  // rest. The lower bound of 1 covers a height that would come out as zero or less, which GTK does
  // not accept.
  gtk_window_resize(GTK_WINDOW(window_), width, std::max(1, height / scale));

  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  // A window that is not realized yet is on no monitor, so the first one of the display stands in
  // for it.
  GdkMonitor* monitor =
      gdk_window != nullptr ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // The placement is computed in physical pixels, the unit of placement_height, so the area and
  // the width are scaled up first and the result is divided back for GTK. At scale 2, a monitor of
  // 1920 by 1080 enters as 3840 by 2160.
  ScreenRect physical{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
  auto [x, y] = centered_position(physical, width * scale, placement_height);
  gtk_window_move(GTK_WINDOW(window_), x / scale, y / scale);
}

void AppWindow::deliver_event(std::string message, std::string confirm) {
  // Room is made before the new event is added, so the queue never holds more than the limit and
  // it is the newest events that survive.
  if (pending_.size() >= kMaxPendingEvents) {
    LOG_WARN("window [{}] has not loaded; dropping its oldest event", label_);
    pending_.pop_front();
  }
  // Even with a ready page the event goes through the queue, so it cannot overtake one that is
  // still waiting.
  pending_.emplace_back(std::move(message), std::move(confirm));
  if (page_ready_) flush_events();
}

namespace {

struct EventReceipt {
  // The name given as `confirm`, used only in the log lines. Like the label it is a copy, since
  // the script may finish after the window has changed or gone.
  std::string event;
  std::string label;
};

// Takes ownership of the receipt on entry, so both outcomes free it. A missing value means that
// the script could not be run or threw an error in the page.
void on_event_run(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EventReceipt> receipt(static_cast<EventReceipt*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    LOG_WARN("event [{}] failed in the page of window [{}]: {}", receipt->event, receipt->label,
             error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return;
  }
  g_object_unref(value);
  LOG_DEBUG("event [{}] reached the page of window [{}]", receipt->event, receipt->label);
}

}  // namespace

void AppWindow::flush_events() {
  while (!pending_.empty()) {
    // The strings are moved into locals before the entry is removed, so they stay valid while the
    // script is built and the event is not delivered twice.
    auto [message, confirm] = std::move(pending_.front());
    pending_.pop_front();
    std::string script = event_script(message);
    // Without a name to confirm, no callback is given and the result is ignored. Otherwise
    // on_event_run() receives the new receipt and frees it.
    if (confirm.empty()) {
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    } else {
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, &on_event_run,
                                          new EventReceipt{std::move(confirm), label_});
    }
  }
}

}  // namespace vimo::shell
