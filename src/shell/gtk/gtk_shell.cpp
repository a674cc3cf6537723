#include "src/shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "lib/common/panic.h"
#include "src/lib/app_config.h"
#include "src/ports/event_sink.h"
#include "src/ports/window_host.h"
#include "src/os/folders/folders.h"
#include "src/shell/bridge/bridge.h"
#include "src/shell/gtk/app_origin.h"
#include "src/shell/gtk/app_window.h"
#include "src/shell/gtk/gtk_main_thread.h"
#include "src/shell/interface_files/interface_files.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shell::gtk");

namespace vimo::shell {
namespace {

// The web view's own data (the interface's local storage among it) lives in the
// application's data folder, named by the application id like its other folders.
constexpr std::string_view kWebViewFolder = "webview";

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

WebKitWebContext* make_web_context(std::string_view identifier) {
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
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_scheme_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

}  // namespace

// Events go to every window, each holding them until its page has loaded.
class WindowEvents final : public EventSink {
 public:
  WindowEvents(runtime::MainThread& main_thread, std::vector<std::unique_ptr<AppWindow>>& windows)
      : main_thread_(main_thread), windows_(windows) {}

  void emit(std::string_view event, json::Value payload) override {
    main_thread_.post([this, message = event_message(event, payload)] {
      for (auto& window : windows_) window->deliver_event(message);
    });
  }

 private:
  runtime::MainThread& main_thread_;
  std::vector<std::unique_ptr<AppWindow>>& windows_;
};

// The window operations of the commands, over the shell's windows. Main thread only.
class GtkWindowHost final : public WindowHost {
 public:
  explicit GtkWindowHost(std::vector<std::unique_ptr<AppWindow>>& windows) : windows_(windows) {}

  void show(std::string_view label) override { find(label).show(); }
  void hide(std::string_view label) override { find(label).hide(); }
  void resize_height_and_center(std::string_view label, int32_t height,
                                int32_t placement_height) override {
    find(label).resize_height_and_center(height, placement_height);
  }

 private:
  AppWindow& find(std::string_view label) {
    for (auto& window : windows_) {
      if (window->label() == label) return *window;
    }
    panic(fmt::format("we have a {} window", label));
  }

  std::vector<std::unique_ptr<AppWindow>>& windows_;
};

struct GtkShell::Impl {
  GtkMainThread main_thread;
  std::vector<std::unique_ptr<AppWindow>> windows;
  WindowEvents events{main_thread, windows};
  GtkWindowHost window_host{windows};
  GApplication* application = nullptr;
  WebKitWebContext* context = nullptr;
  std::string token;
  std::unique_ptr<Bridge> bridge;
  std::vector<guint> signal_sources;

  static gboolean on_stop_signal(gpointer data) {
    LOG_INFO("received signal [{}]; quitting", GPOINTER_TO_INT(data));
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }

  // The running instance receives the arguments of a later start. Nothing in them is
  // acted on yet; the windows stay as they are.
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    LOG_INFO("another start handed over [{}] arguments", argc > 0 ? argc - 1 : 0);
    g_strfreev(argv);
    return 0;
  }
};

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {}

GtkShell::~GtkShell() {
  impl_->main_thread.close();
  for (guint source : impl_->signal_sources) g_source_remove(source);
  impl_->windows.clear();
  if (impl_->context != nullptr) g_object_unref(impl_->context);
  if (impl_->application != nullptr) g_object_unref(impl_->application);
}

std::optional<std::string> GtkShell::open_display(int& argc, char**& argv) {
  // Key grabs and window placement need X11; on a Wayland session this is XWayland.
  setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      return "no X11 display to open: DISPLAY is not set";
    }
    return fmt::format("cannot open the X11 display [{}]", display);
  }
  return std::nullopt;
}

std::optional<int> GtkShell::claim_single_instance(int argc, char** argv,
                                                   std::string_view identifier) {
  std::string id(identifier);
  GApplication* application = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(application, "command-line", G_CALLBACK(Impl::on_command_line), nullptr);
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
  impl_->context = make_web_context(config.identifier);
  WindowLinks links{impl_->context, impl_->main_thread, *impl_->bridge, impl_->token};
  for (const WindowConfig& window : config.windows) {
    impl_->windows.push_back(std::make_unique<AppWindow>(window, links));
  }
  // The main window is shown at start: until the global hotkey exists it is the only
  // way in. The other windows start hidden until the interface shows them.
  for (auto& window : impl_->windows) {
    if (window->label() == "main") window->show();
  }
  for (int signal : {SIGINT, SIGTERM}) {
    impl_->signal_sources.push_back(
        g_unix_signal_add(signal, &Impl::on_stop_signal, GINT_TO_POINTER(signal)));
  }
}

WindowHost& GtkShell::windows() { return impl_->window_host; }

bool GtkShell::has_window(std::string_view label) const {
  for (const auto& window : impl_->windows) {
    if (window->label() == label) return true;
  }
  return false;
}

int GtkShell::run_event_loop() {
  gtk_main();
  // Whatever other threads post from now on must not touch the windows.
  impl_->main_thread.close();
  return 0;
}

}  // namespace vimo::shell
