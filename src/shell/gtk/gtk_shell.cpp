#include "src/shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "lib/common/panic.h"
#include "src/lib/app_config.h"
#include "src/os/folders/folders.h"
#include "src/ports/event_sink.h"
#include "src/ports/file_grants.h"
#include "src/ports/window_host.h"
#include "src/shell/bridge/bridge.h"
#include "src/shell/gtk/app_origin.h"
#include "src/shell/gtk/app_window.h"
#include "src/shell/gtk/gtk_main_thread.h"
#include "src/shell/gtk/gtk_operations.h"
#include "src/shell/gtk/program_icon.h"
#include "src/shell/gtk/scheme_handler.h"
#include "src/shell/gtk/tray.h"
#include "src/shell/gtk/x11_hotkey_grabber.h"
#include "src/shell/interface_files/interface_files.h"
#include "src/shortcut/hotkey_registry.h"
#include "src/shortcut/main_window.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shell::gtk");

namespace vimo::shell {
namespace {

// The web view's own data (the interface's local storage among it) lives in the
// application's data folder, named by the application id like its other folders.
constexpr std::string_view kWebViewFolder = "webview";

// The program's cache folders of the screenshots and of the tray's icon files.
constexpr std::string_view kCaptureFolder = "screenshots";
constexpr std::string_view kTrayFolder = "tray";

// How long the other windows' pages wait for the main window's page at most.
constexpr guint kOtherPagesDelaySeconds = 5;

void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers the web views' requests to the application's own origin from the embedded
// interface files. Runs on the main thread.
void answer_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_origin(uri)) {
    fail_request(request, "no such page");
    return;
  }
  auto answer = answer_interface_request(embedded_interface_files(), uri);
  if (!answer) {
    LOG_ERROR("cannot answer a request for the interface: {}", answer.error());
    fail_request(request, answer.error());
    return;
  }
  auto* body = new std::string(std::move(answer->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace the response's own: the type goes in again, or nosniff would
  // refuse the style sheets of a response without one.
  soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (!answer->content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                answer->content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Answers the pages' requests for local files: only a file the core granted, by its exact
// absolute path, of at most kMaxServedFileBytes. Runs on the main thread.
constexpr gsize kMaxServedFileBytes = 16 * 1024 * 1024;

void answer_file_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* grants = static_cast<const FileGrants*>(data);
  std::string path = file_path_of(webkit_uri_scheme_request_get_uri(request)).value_or("");
  if (path.empty() || !grants->is_granted(path)) {
    LOG_WARN("refused a page's request for a file the core did not hand out");
    fail_request(request, "no such file");
    return;
  }
  GStatBuf info;
  gchar* contents = nullptr;
  gsize size = 0;
  if (g_stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<gsize>(info.st_size) > kMaxServedFileBytes ||
      !g_file_get_contents(path.c_str(), &contents, &size, nullptr)) {
    fail_request(request, "no such file");
    return;
  }
  gchar* type =
      g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(contents), size, nullptr);
  gchar* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(size),
                                                             g_free);  // takes the contents
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   mime != nullptr ? mime : "application/octet-stream");
  g_object_unref(stream);
  g_free(mime);
  g_free(type);
}

WebKitWebContext* make_web_context(std::string_view identifier, FileGrants& grants) {
  std::optional<std::filesystem::path> data = os::data_home();
  std::optional<std::filesystem::path> cache = os::cache_home();
  WebKitWebContext* context = nullptr;
  if (data && cache) {
    std::string data_dir = (*data / identifier / kWebViewFolder).string();
    std::string cache_dir = (*cache / identifier / kWebViewFolder).string();
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    LOG_WARN("no data folder (HOME and XDG_DATA_HOME unset); the web view uses its defaults");
    context = webkit_web_context_new();
  }
  // The pages are the program's own and few: no page cache, no back-forward history.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_scheme_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  std::string files(kFileScheme);
  webkit_web_context_register_uri_scheme(context, files.c_str(), answer_file_request, &grants,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, files.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, files.c_str());
  return context;
}

}  // namespace

bool wayland_session(const char* session_type, const char* wayland_display) {
  if (session_type != nullptr && std::string_view(session_type) == "wayland") return true;
  return wayland_display != nullptr && *wayland_display != '\0';
}

// Events go to every window, each holding them until its page has loaded.
class WindowEvents final : public EventSink {
 public:
  WindowEvents(runtime::MainThread& main_thread, ShellWindows& windows)
      : main_thread_(main_thread), windows_(windows) {}

  void emit(std::string_view event, json::Value payload) override {
    main_thread_.post([this, message = event_message(event, payload)] {
      for (auto& window : windows_.list) window->deliver_event(message);
    });
  }

  // Main thread: delivers at once, and logs as each page runs it.
  void emit_confirmed(std::string_view event, const json::Value& payload) {
    std::string message = event_message(event, payload);
    for (auto& window : windows_.list) window->deliver_event(message, std::string(event));
  }

 private:
  runtime::MainThread& main_thread_;
  ShellWindows& windows_;
};

// The hotkeys and the main window they toggle; they need the open display.
struct Hotkeys {
  Hotkeys(ShellWindows& windows, EventSink& events)
      : registry(grabber),
        port(windows, [this] { return grabber.last_event_time(); }),
        main_window(port, events) {
    grabber.attach(registry);
  }
  X11HotkeyGrabber grabber;
  shortcut::HotkeyRegistry registry;
  GtkMainWindowPort port;
  shortcut::MainWindow main_window;
};

struct GtkShell::Impl {
  GtkMainThread main_thread;
  ShellWindows windows;
  WindowEvents events{main_thread, windows};
  GtkWindowHost window_host{windows};
  std::unique_ptr<Hotkeys> hotkeys;
  std::unique_ptr<GtkShellOperations> operations;
  std::unique_ptr<Tray> tray;
  FileGrants file_grants;
  GApplication* application = nullptr;
  WebKitWebContext* context = nullptr;
  std::string token;
  std::unique_ptr<Bridge> bridge;
  std::vector<guint> signal_sources;
  int64_t start_time_us = g_get_monotonic_time();

  static gboolean on_stop_signal(gpointer data) {
    LOG_INFO("received signal [{}]; quitting", GPOINTER_TO_INT(data));
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }

  // A later start hands its arguments over: links go to the pages, a plain start shows
  // the main window.
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    g_strfreev(argv);
    LOG_INFO("another start handed over [{}] arguments", arguments.size());
    std::vector<std::string> links = links_in_arguments(arguments);
    if (!self->windows.links) return 0;  // not built yet: nothing to show or tell
    if (links.empty()) {
      if (self->hotkeys) self->hotkeys->main_window.show_at_cursor();
      return 0;
    }
    json::Array payload;
    for (std::string& link : links) payload.emplace_back(std::move(link));
    LOG_INFO("handing [{}] vimo: links to the pages", payload.size());
    self->events.emit_confirmed("deep-link", json::Value(std::move(payload)));
    return 0;
  }

  void on_tray_click(const std::string& id, bool from_page) {
    if (from_page) {
      events.emit("tray-menu-click", json::Object{{"id", id}});
      return;
    }
    if (id == kTrayShowId) {
      if (hotkeys) hotkeys->main_window.show_at_cursor();
    } else if (id == kTraySettingsId) {
      window_host.show("settings");
    } else if (id == kTrayQuitId) {
      LOG_INFO("quitting from the tray menu");
      gtk_main_quit();
    }
  }
};

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {}

GtkShell::~GtkShell() {
  impl_->main_thread.close();
  for (guint source : impl_->signal_sources) g_source_remove(source);
  impl_->tray.reset();
  impl_->hotkeys.reset();
  impl_->windows.list.clear();
  if (impl_->context != nullptr) g_object_unref(impl_->context);
  if (impl_->application != nullptr) g_object_unref(impl_->application);
}

std::optional<std::string> GtkShell::open_display(int& argc, char**& argv) {
  // Key grabs and window placement need X11; on a Wayland session this is XWayland,
  // where windows can be placed but keys cannot be grabbed from other programs.
  if (wayland_session(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"))) {
    LOG_WARN(
        "this is a Wayland session: the global shortcut only works while a window of an X11 "
        "program has the focus. Bind a shortcut of the desktop to start `vimo`: a second "
        "start shows the running program's window");
  }
  setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      return "no X11 display to open: DISPLAY is not set";
    }
    return fmt::format("cannot open the X11 display [{}]", display);
  }
  impl_->hotkeys = std::make_unique<Hotkeys>(impl_->windows, impl_->events);
  return std::nullopt;
}

std::optional<int> GtkShell::claim_single_instance(int argc, char** argv,
                                                   std::string_view identifier) {
  std::string id(identifier);
  GApplication* application = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(application, "command-line", G_CALLBACK(Impl::on_command_line), impl_.get());
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  impl_->operations =
      std::make_unique<GtkShellOperations>(impl_->windows, links_in_arguments(arguments));
  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    LOG_WARN("running without single instance: cannot register [{}]: {}", id,
             error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    g_object_unref(application);
    return std::nullopt;
  }
  if (g_application_get_is_remote(application)) {
    LOG_INFO("[{}] is already running; handing it the arguments", id);
    int status = g_application_run(application, argc, argv);
    g_object_unref(application);
    return status;
  }
  if (g_application_get_dbus_connection(application) == nullptr) {
    LOG_WARN("no session bus; running without single instance");
  }
  impl_->application = application;
  return std::nullopt;
}

runtime::MainThread& GtkShell::main_thread() { return impl_->main_thread; }

EventSink& GtkShell::events() { return impl_->events; }

void GtkShell::build(const AppConfig& config, dispatch::Dispatcher& dispatcher) {
  impl_->token = make_bridge_token();
  impl_->bridge = std::make_unique<Bridge>(impl_->main_thread, dispatcher);
  g_set_application_name(config.product_name.c_str());
  impl_->context = make_web_context(config.identifier, impl_->file_grants);
  impl_->windows.links.emplace(WindowLinks{impl_->context, impl_->main_thread, *impl_->bridge,
                                           impl_->token, nullptr, impl_->start_time_us});
  GdkPixbuf* icon = program_icon();
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  // Every window starts hidden; the global shortcut, the tray and a second start show
  // the main one. They share the first window's web process.
  for (const WindowConfig& window : config.windows) impl_->windows.create(window);
  // The main window's page loads first, alone: the pages share one web process, and the
  // search box is what the user waits for. The others follow once it has loaded, or
  // after a while should it never finish.
  auto load_others = [impl = impl_.get()] {
    for (auto& window : impl->windows.list) window->load();
  };
  if (AppWindow* main = impl_->windows.find("main")) {
    main->on_first_load(load_others);
    main->load();
    g_timeout_add_seconds(
        kOtherPagesDelaySeconds,
        [](gpointer data) {
          auto* impl = static_cast<Impl*>(data);
          for (auto& window : impl->windows.list) window->load();
          return G_SOURCE_REMOVE;
        },
        impl_.get());
  } else {
    load_others();
  }
  if (!impl_->operations) {
    impl_->operations =
        std::make_unique<GtkShellOperations>(impl_->windows, std::vector<std::string>{});
  }
  std::optional<std::filesystem::path> cache = os::cache_home();
  std::filesystem::path own_cache = cache ? *cache / config.identifier : std::filesystem::path();
  if (!own_cache.empty())
    impl_->operations->set_capture_folder(own_cache / kCaptureFolder, dispatcher.runtime());
  impl_->tray = std::make_unique<Tray>(own_cache.empty() ? own_cache : own_cache / kTrayFolder,
                                       [impl = impl_.get()](const std::string& id, bool from_page) {
                                         impl->on_tray_click(id, from_page);
                                       });
  impl_->operations->set_tray(impl_->tray.get());
  ensure_scheme_handler();
  for (int signal : {SIGINT, SIGTERM}) {
    impl_->signal_sources.push_back(
        g_unix_signal_add(signal, &Impl::on_stop_signal, GINT_TO_POINTER(signal)));
  }
}

WindowHost& GtkShell::windows() { return impl_->window_host; }

shortcut::HotkeyRegistry* GtkShell::hotkeys() {
  return impl_->hotkeys ? &impl_->hotkeys->registry : nullptr;
}

shortcut::MainWindow* GtkShell::main_window() {
  return impl_->hotkeys ? &impl_->hotkeys->main_window : nullptr;
}

FileGrants* GtkShell::file_grants() { return &impl_->file_grants; }

ShellOperations* GtkShell::operations() {
  if (!impl_->operations) {
    impl_->operations =
        std::make_unique<GtkShellOperations>(impl_->windows, std::vector<std::string>{});
  }
  return impl_->operations.get();
}

bool GtkShell::has_window(std::string_view label) const {
  return impl_->windows.find(label) != nullptr;
}

bool GtkShell::restart_requested() const {
  return impl_->operations && impl_->operations->restart_requested();
}

int GtkShell::run_event_loop() {
  gtk_main();
  // Whatever other threads post from now on must not touch the windows.
  impl_->main_thread.close();
  return impl_->operations ? impl_->operations->exit_code() : 0;
}

}  // namespace vimo::shell
