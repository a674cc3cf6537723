/*
 * Carries out what the core, the global shortcut and the pages ask of the windows and the desktop,
 * by GTK calls on one shared list of windows. Each adapter looks a window up by its label and
 * forwards to it. They differ on a missing label: calls from the core and the shortcut panic,
 * while a page gets an error to handle. The main-window port and the monitor reports convert
 * between GDK's logical pixels and device pixels; the page window calls pass numbers through as
 * they are. Ending the program is split in two: a page's request records the outcome and stops the
 * main loop, and the shell reads the outcome after the loop returns.
 */
#include "src/shell/gtk/gtk_operations.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cmath>

#include <unistd.h>

#include "lib/common/panic.h"
#include "src/shell/gtk/tray.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shell::gtk");

namespace vimo::shell {

// ---------------------------------------------------------------------------------------
// ShellWindows

AppWindow* ShellWindows::find(std::string_view label) {
  // The first match in creation order wins. Nothing here keeps labels unique, so a caller that
  // must not make a duplicate checks with `find` before `create`.
  for (auto& window : list) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

// `links` must be set by now: it is dereferenced unchecked, and the shell fills it in while
// building, before it makes the first window.
AppWindow& ShellWindows::create(const WindowConfig& config) {
  // Built afresh for each window because the stored links carry a null view. The first window gets
  // null as well; later ones get the first window's view, which is what ties them to its web
  // process.
  WindowLinks window_links{links->context,
                           links->main_thread,
                           links->bridge,
                           links->token,
                           list.empty() ? nullptr : list.front()->view(),
                           links->start_time_us};
  list.push_back(std::make_unique<AppWindow>(config, window_links));
  // The list holds pointers, so this reference stays good when a later window makes the vector
  // grow.
  return *list.back();
}

// ---------------------------------------------------------------------------------------
// GtkWindowHost

AppWindow& GtkWindowHost::get(std::string_view label) {
  AppWindow* window = windows_.find(label);
  // The WindowHost calls return nothing, so there is no way to report an unknown label to the
  // caller.
  if (window == nullptr) panic(fmt::format("we have a {} window", label));
  return *window;
}

void GtkWindowHost::show(std::string_view label) { get(label).show(); }

void GtkWindowHost::hide(std::string_view label) { get(label).hide(); }

void GtkWindowHost::resize_height_and_center(std::string_view label, int32_t height,
                                             int32_t placement_height) {
  get(label).resize_height_and_center(height, placement_height);
}

// ---------------------------------------------------------------------------------------
// GtkMainWindowPort

AppWindow& GtkMainWindowPort::main() {
  // Looked up on each call, not kept: the port is made when the display opens, before any window
  // exists. Using it before the shell is built ends in the panic below.
  AppWindow* window = windows_.find("main");
  if (window == nullptr) panic("cannot find the main window");
  return *window;
}

bool GtkMainWindowPort::is_visible() { return main().is_visible(); }

double GtkMainWindowPort::scale_factor() { return main().scale_factor(); }

// GDK reports the pointer in logical pixels; the main window's scale turns that into device
// pixels. At scale 2 a pointer at (960, 540) is returned as (1920, 1080).
std::pair<int32_t, int32_t> GtkMainWindowPort::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  int scale = main().scale_factor();
  return {x * scale, y * scale};
}

// The point is compared with GDK's unscaled geometry, so it counts in logical pixels, while the
// area returned is in device pixels.
std::expected<std::optional<shortcut::Monitor>, std::string> GtkMainWindowPort::monitor_at(
    double x, double y) {
  GdkDisplay* display = gdk_display_get_default();
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // The right and bottom edges are outside, so neighbours never both claim a point: with a 1920
    // wide monitor at x 0, x = 1919.5 is on it and x = 1920 belongs to the next one.
    if (x < area.x || y < area.y || x >= area.x + area.width || y >= area.y + area.height) {
      continue;
    }
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    // Two monitors of one model are told apart by where they are.
    const char* model = gdk_monitor_get_model(monitor);
    shortcut::Monitor found;
    found.name = fmt::format("{}@{},{}", model != nullptr ? model : "monitor", area.x, area.y);
    // At scale 2 a logical area of 1920x1080 at (1920, 0) becomes 3840x2160 at (3840, 0). The name
    // above keeps the logical position, as in "monitor@1920,0".
    found.area = {area.x * scale, area.y * scale, area.width * scale, area.height * scale};
    return found;
  }
  // A point on no monitor is a success with an empty value, not an error.
  return std::optional<shortcut::Monitor>();
}

std::expected<std::pair<int32_t, int32_t>, std::string> GtkMainWindowPort::outer_size() {
  AppWindow& window = main();
  int scale = window.scale_factor();
  GdkWindow* gdk_window = gtk_widget_get_window(window.widget());
  // The frame extents include the window manager's decorations, but they need a realized window
  // that is shown. Otherwise the window's own size stands in.
  if (gdk_window != nullptr && gtk_widget_get_visible(window.widget())) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    return std::pair{frame.width * scale, frame.height * scale};
  }
  auto [width, height] = window.size();
  return std::pair{width * scale, height * scale};
}

std::expected<void, std::string> GtkMainWindowPort::set_position(int32_t x, int32_t y) {
  AppWindow& window = main();
  int scale = window.scale_factor();
  // The reverse of the scaling in `outer_size`. Integer division drops the remainder: at scale 2,
  // x = 1921 moves the window to 960.
  window.move(x / scale, y / scale);
  return {};
}

void GtkMainWindowPort::show_and_focus() {
  // The time of the key press lets a window manager see the request as the user's own and not as
  // focus stealing. Without a time source 0 is passed, the value for no event.
  main().show(static_cast<uint32_t>(event_time_ ? event_time_() : 0));
}

void GtkMainWindowPort::hide() { main().hide(); }

// ---------------------------------------------------------------------------------------
// GtkShellOperations

ShellResult<AppWindow*> GtkShellOperations::get(const std::string& label) {
  // Labels arrive from pages here, so an unknown one becomes an error value. The window operations
  // below all start with this lookup and hand its error on before touching anything.
  AppWindow* window = windows_.find(label);
  if (window == nullptr) return std::unexpected(fmt::format("no window `{}`", label));
  return window;
}

ShellResult<void> GtkShellOperations::window_show(const std::string& label) {
  auto window = get(label);
  if (!window) return std::unexpected(window.error());
  (*window)->show();
  return {};
}

ShellResult<void> GtkShellOperations::window_hide(const std::string& label) {
  auto window = get(label);
  if (!window) return std::unexpected(window.error());
  (*window)->hide();
  return {};
}

// A hidden window is left alone and the call still succeeds, so the result does not tell whether
// the focus moved.
ShellResult<void> GtkShellOperations::window_set_focus(const std::string& label) {
  auto window = get(label);
  if (!window) return std::unexpected(window.error());
  // Focusing a hidden window would show it; the page asks for that with `show`.
  if ((*window)->is_visible()) gtk_window_present(GTK_WINDOW((*window)->widget()));
  return {};
}

ShellResult<bool> GtkShellOperations::window_is_visible(const std::string& label) {
  auto window = get(label);
  if (!window) return std::unexpected(window.error());
  return (*window)->is_visible();
}

// No scale factor is applied, unlike `outer_size` of the main-window port; the same holds for the
// size and position calls that follow.
ShellResult<WindowSize> GtkShellOperations::window_size(const std::string& label) {
  auto window = get(label);
  if (!window) return std::unexpected(window.error());
  auto [width, height] = (*window)->size();
  return WindowSize{width, height};
}

ShellResult<void> GtkShellOperations::window_set_size(const std::string& label, WindowSize size) {
  auto window = get(label);
  if (!window) return std::unexpected(window.error());
  (*window)->set_size(size.width, size.height);
  return {};
}

ShellResult<WindowPosition> GtkShellOperations::window_position(const std::string& label) {
  auto window = get(label);
  if (!window) return std::unexpected(window.error());
  auto [x, y] = (*window)->position();
  return WindowPosition{x, y};
}

ShellResult<void> GtkShellOperations::window_set_position(const std::string& label,
                                                          WindowPosition position) {
  auto window = get(label);
  if (!window) return std::unexpected(window.error());
  (*window)->move(position.x, position.y);
  return {};
}

ShellResult<void> GtkShellOperations::window_set_always_on_top(const std::string& label,
                                                               bool on_top) {
  auto window = get(label);
  if (!window) return std::unexpected(window.error());
  (*window)->set_keep_above(on_top);
  return {};
}

ShellResult<void> GtkShellOperations::window_create(const std::string& label, WindowSize size) {
  // Pages create one window of their own, the stand-alone chat; anything else would let
  // a page open arbitrary windows of the application's origin.
  if (label != "chat") {
    return std::unexpected(fmt::format("a page cannot create the window `{}`", label));
  }
  // Asking again is harmless: an existing chat window keeps its size and page, and is neither
  // shown nor loaded anew.
  if (windows_.find(label) != nullptr) return {};
  // Creating a window does not load its page; the separate call lets the shell stagger the pages
  // at start, while here the page loads at once.
  windows_.create({label, "/ui/chat", size.width, size.height}).load();
  return {};
}

ShellResult<void> GtkShellOperations::window_set_state(const std::string& label, WindowState state,
                                                       bool on) {
  auto window = get(label);
  if (!window) return std::unexpected(window.error());
  // There is no default case, so a compiler that checks switches over enums can point here when a
  // state is added. `window_state` needs the same new case.
  switch (state) {
    case WindowState::kFullscreen:
      (*window)->set_fullscreen(on);
      break;
    case WindowState::kResizable:
      (*window)->set_resizable(on);
      break;
    case WindowState::kMaximized:
      (*window)->set_maximized(on);
      break;
    case WindowState::kShadow:
      (*window)->set_shadow(on);
      break;
  }
  return {};
}

ShellResult<bool> GtkShellOperations::window_state(const std::string& label, WindowState state) {
  auto window = get(label);
  if (!window) return std::unexpected(window.error());
  switch (state) {
    case WindowState::kFullscreen:
      return (*window)->is_fullscreen();
    case WindowState::kResizable:
      return (*window)->is_resizable();
    case WindowState::kMaximized:
      return (*window)->is_maximized();
    case WindowState::kShadow:
      return (*window)->has_shadow();
  }
  // Reached only if the value is none of the four named states.
  return false;
}

ShellResult<void> GtkShellOperations::window_center(const std::string& label,
                                                    bool on_cursor_monitor) {
  auto window = get(label);
  if (!window) return std::unexpected(window.error());
  (*window)->center(on_cursor_monitor);
  return {};
}

ShellResult<std::optional<MonitorInfo>> GtkShellOperations::monitor_from_cursor() {
  GdkMonitor* monitor = monitor_under_pointer();
  // No monitor under the pointer is an empty success, as in `monitor_at`.
  if (monitor == nullptr) return std::optional<MonitorInfo>();
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const char* model = gdk_monitor_get_model(monitor);
  MonitorInfo info;
  // The bare model, without the position `monitor_at` adds, so two monitors of one model share a
  // name here.
  info.name = model != nullptr ? model : "monitor";
  info.x = area.x * scale;
  info.y = area.y * scale;
  info.width = area.width * scale;
  info.height = area.height * scale;
  // Position and size above are already multiplied by this; a page divides by it to get back to
  // logical pixels.
  info.scale_factor = scale;
  return info;
}

void GtkShellOperations::set_capture_folder(std::filesystem::path folder,
                                            runtime::Runtime& runtime) {
  capture_.emplace(std::move(folder));
  // The job holds its own copy of the capture object, so the pool thread never reads `capture_`,
  // which belongs to the main thread, and does not depend on this object staying alive.
  boost::asio::post(runtime.blocking_executor(),
                    [capture = *capture_] { capture.remove_old_captures(); });
}

// Listing needs no capture folder, so it can succeed where `capture` below fails.
ShellResult<std::vector<CaptureTarget>> GtkShellOperations::capture_targets(CaptureKind kind) {
  if (kind == CaptureKind::kMonitor) return capture_monitors();
  return capture_windows(getpid());
}

ShellResult<std::shared_ptr<CapturedImage>> GtkShellOperations::capture(CaptureKind kind,
                                                                        uint64_t id) {
  // Empty until `set_capture_folder`, which the shell skips when the system gives no cache folder.
  if (!capture_)
    return std::unexpected(std::string("the program has no cache folder for captures"));
  return capture_->grab(kind, id);
}

ShellResult<void> GtkShellOperations::tray_set(const TrayState& state) {
  // The tray is borrowed, and null until the shell sets it near the end of its build.
  if (tray_ == nullptr) return std::unexpected(std::string("the program has no tray icon"));
  tray_->set(state);
  return {};
}

ShellResult<void> GtkShellOperations::process_exit(int code) {
  LOG_INFO("a page ends the program with [{}]", code);
  // Stored before the loop is told to stop, since the shell returns this code once the loop ends.
  // `gtk_main_quit` itself returns at once, so the page's call still completes normally.
  exit_code_ = code;
  gtk_main_quit();
  return {};
}

ShellResult<void> GtkShellOperations::process_restart() {
  LOG_INFO("a page restarts the program");
  // Clears a code left by an earlier `process_exit`, so a restart ends with 0.
  exit_code_ = 0;
  restart_requested_ = true;
  gtk_main_quit();
  return {};
}

ShellResult<void> GtkShellOperations::clipboard_write_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // GTK copies the text, so the string need not outlive the call. The length is passed, so no
  // terminator is looked for.
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Kept by a clipboard manager, when one runs, after the program ends.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

namespace {

// Carries the callback through GTK's untyped data pointer. It is made when the dialog opens and
// owned by the response handler from then on.
struct DialogRequest {
  std::function<void(FileDialogAnswer)> answer;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes ownership at once, so the request is freed however the function leaves. This relies on
  // one response per dialog: a second would use freed memory.
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  // Stays in its default state when the user cancels or closes the dialog, so `answer` is still
  // called.
  FileDialogAnswer chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    // The caller owns both the list and its strings: each string is freed after it is copied, the
    // nodes after the loop.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f != nullptr; f = f->next) {
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    chosen = std::move(paths);
  }
  // Drops the reference received when the dialog was made; GTK keeps none for a native dialog. The
  // paths are copies by now, so the answer does not need it.
  g_object_unref(dialog);
  request->answer(std::move(chosen));
}

}  // namespace

// Returns as soon as the dialog is shown; `answer` runs later from the main loop. Everything
// needed from `options` is therefore read here.
void GtkShellOperations::file_dialog(const FileDialogOptions& options,
                                     std::function<void(FileDialogAnswer)> answer) {
  // Save wins when both `save` and `directory` are set, and the default title follows the same
  // order.
  GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = options.title;
  if (title.empty()) title = options.save ? "Save" : options.directory ? "Choose a folder" : "Open";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), nullptr, action, options.save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK does not allow a multiple choice in save mode, so the option is ignored there.
  gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.save);
  if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.default_path) {
    if (g_file_test(options.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
    } else if (options.save) {
      // The file to save may not exist yet, so the path is split: "/home/me/notes.txt" opens
      // "/home/me" with "notes.txt" typed in. Both parts are new strings to free.
      gchar* folder = g_path_get_dirname(options.default_path->c_str());
      gchar* name = g_path_get_basename(options.default_path->c_str());
      gtk_file_chooser_set_current_folder(chooser, folder);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(folder);
      g_free(name);
    } else {
      gtk_file_chooser_set_filename(chooser, options.default_path->c_str());
    }
  }
  // All patterns go into one filter, so a file matching any of them is listed. With no patterns no
  // filter is added, as an empty one would match nothing.
  if (!options.filters.empty() && !options.directory) {
    GtkFileFilter* filter = gtk_file_filter_new();
    for (const std::string& pattern : options.filters) {
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  // Connected before the dialog is shown, so no response can be missed.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response),
                   new DialogRequest{std::move(answer)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vimo::shell
