// shell_services: the GTK shell's screen captures and microphone permission on a private
// X server (run by shell_services.sh):
//   - a window of known content (four coloured quarters) is listed by name, captured by
//     its id and by its monitor, and the pixels of the captures are those drawn;
//   - a capture goes into a PNG file of the capture folder, which start-up cleans of
//     earlier runs' captures (and of nothing else, this run's captures included); an id
//     the listing does not offer is refused;
//   - the tray icon is the program's, drawn for the theme, and follows a change of theme;
//   - the web view of the application's own page gets the microphone (and a permission
//     query answers "granted"); the camera is refused, and so is the microphone for a
//     page of another origin.
// Every wait is on a signal (a draw, a title change) and bounded. Prints one line per
// check; exits non-zero when any failed.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "src/shell/gtk/app_origin.h"
#include "src/shell/gtk/media_permission.h"
#include "src/shell/gtk/screen_capture.h"
#include "src/shell/gtk/tray.h"

namespace {

using vimo::CaptureKind;
using vimo::shell::CaptureArea;

bool failed = false;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) failed = true;
}

// Runs the main loop until `done()` or `seconds` passed; whether `done()` held.
template <class F>
bool run_until(F done, int seconds) {
  gint64 end = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
  // A wake-up now and then, so the deadline is seen while nothing else happens.
  guint tick = g_timeout_add(
      100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// ---------------------------------------------------------------------------------------
// Captures

constexpr int kWidth = 240;
constexpr int kHeight = 160;
constexpr const char* kFixtureName = "Capture Fixture";

struct Rgb {
  guchar r, g, b;
  bool operator==(const Rgb&) const = default;
};
// The quarters, left to right, top to bottom.
constexpr Rgb kQuarters[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};

int draws = 0;

gboolean draw_fixture(GtkWidget*, cairo_t* cr, gpointer) {
  for (int i = 0; i < 4; ++i) {
    cairo_set_source_rgb(cr, kQuarters[i].r / 255.0, kQuarters[i].g / 255.0,
                         kQuarters[i].b / 255.0);
    cairo_rectangle(cr, (i % 2) * kWidth / 2, (i / 2) * kHeight / 2, kWidth / 2, kHeight / 2);
    cairo_fill(cr);
  }
  ++draws;
  return TRUE;
}

Rgb pixel(GdkPixbuf* image, int x, int y) {
  const guchar* p = gdk_pixbuf_read_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                    x * gdk_pixbuf_get_n_channels(image);
  return {p[0], p[1], p[2]};
}

// Whether the image shows the fixture's quarters with its top-left corner at (x, y).
bool shows_fixture(GdkPixbuf* image, int x, int y) {
  for (int i = 0; i < 4; ++i) {
    int cx = x + (i % 2) * kWidth / 2 + kWidth / 4;
    int cy = y + (i / 2) * kHeight / 2 + kHeight / 4;
    if (cx >= gdk_pixbuf_get_width(image) || cy >= gdk_pixbuf_get_height(image)) return false;
    if (!(pixel(image, cx, cy) == kQuarters[i])) {
      Rgb got = pixel(image, cx, cy);
      std::printf("     quarter %d at %d,%d is %d,%d,%d\n", i, cx, cy, got.r, got.g, got.b);
      return false;
    }
  }
  return true;
}

void check_captures(const std::filesystem::path& folder) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kFixtureName);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, kWidth, kHeight);
  g_signal_connect(area, "draw", G_CALLBACK(draw_fixture), nullptr);
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_window_move(GTK_WINDOW(window), 100, 50);
  gtk_widget_show_all(window);
  check(run_until([] { return draws > 0; }, 30), "the fixture window is drawn");
  gdk_display_sync(gdk_display_get_default());

  std::optional<uint64_t> id;
  for (const vimo::CaptureTarget& target : vimo::shell::capture_windows(std::nullopt)) {
    if (target.name == kFixtureName) id = target.id;
  }
  check(id.has_value(), "the fixture window is listed by its name");
  bool hidden_from_own = true;
  for (const vimo::CaptureTarget& target : vimo::shell::capture_windows(getpid())) {
    if (target.name == kFixtureName) hidden_from_own = false;
  }
  check(hidden_from_own, "the program's own windows are left out of its listing");
  if (!id) return;

  auto area_of = vimo::shell::capture_area(CaptureKind::kWindow, *id, std::nullopt);
  check(area_of.has_value() && area_of->width == kWidth && area_of->height == kHeight,
        "the window's capture covers the window");
  if (area_of) {
    auto image = vimo::shell::grab_screen(*area_of);
    check(image.has_value() && shows_fixture(*image, 0, 0),
          "the window's capture shows its four quarters");
    if (image) g_object_unref(*image);
  }
  check(!vimo::shell::capture_area(CaptureKind::kWindow, *id + 12345, std::nullopt),
        "an id the listing does not offer is refused");
  check(!vimo::shell::capture_area(CaptureKind::kMonitor, 99, std::nullopt),
        "a monitor that does not exist is refused");

  std::filesystem::create_directories(folder);
  std::ofstream(folder / "capture-1-0.png") << "an earlier run's capture";
  std::ofstream(folder / ".capture-1-1.png.a1B2c3") << "an earlier run's unfinished capture";
  std::ofstream(folder / "notes.txt") << "not a capture";
  vimo::shell::ScreenCapture capture(folder);
  capture.remove_old_captures();
  check(!std::filesystem::exists(folder / "capture-1-0.png") &&
            !std::filesystem::exists(folder / ".capture-1-1.png.a1B2c3") &&
            std::filesystem::exists(folder / "notes.txt"),
        "start-up removes earlier captures and nothing else");

  auto monitors = vimo::shell::capture_monitors();
  check(!monitors.empty(), "the monitors are listed");
  auto path = capture.capture(CaptureKind::kMonitor, 0);
  check(path.has_value(), "the monitor is captured into a file");
  if (!path) {
    std::printf("     %s\n", path.error().c_str());
    return;
  }
  check(std::filesystem::path(*path).parent_path() == folder && path->ends_with(".png"),
        "the capture is a PNG of the capture folder");
  // The removal runs beside this run's captures: it never takes one of them.
  capture.remove_old_captures();
  check(std::filesystem::exists(*path), "removing earlier captures keeps this run's");
  GError* error = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file(path->c_str(), &error);
  check(png != nullptr && shows_fixture(png, area_of->x, area_of->y),
        "the monitor's capture shows the window where it is");
  if (png != nullptr) g_object_unref(png);
  g_clear_error(&error);
  gtk_widget_destroy(window);
}

// ---------------------------------------------------------------------------------------
// Microphone

// The page of each origin asks for devices and puts the outcome into its title.
constexpr const char* kPermissionPage = R"html(<!doctype html><title>waiting</title><script>
async function ask(constraints) {
  try {
    const stream = await navigator.mediaDevices.getUserMedia(constraints);
    stream.getTracks().forEach((t) => t.stop());
    return 'allowed';
  } catch (e) {
    return e.name;
  }
}
(async () => {
  let state = 'none';
  document.title = 'querying';
  try { state = (await navigator.permissions.query({ name: 'microphone' })).state; } catch (e) {}
  document.title = 'asking for audio';
  const audio = await ask({ audio: true });
  document.title = 'asking for video';
  const video = await ask({ video: true });
  document.title = `audio=${audio} video=${video} query=${state}`;
})();
</script>)html";

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPermissionPage, -1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
  g_object_unref(stream);
}

// The title the page at `uri` ends with ("audio=... video=... query=...").
std::string permission_outcome(WebKitWebContext* context, const std::string& uri) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  // The web view lets a page at the devices only while it is shown.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
  vimo::shell::handle_media_permissions(view, "test");
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* failing, GError* error,
                                  gpointer) -> gboolean {
                     std::printf("     cannot load %s: %s\n", failing, error->message);
                     return FALSE;
                   }),
                   nullptr);
  webkit_web_view_load_uri(view, uri.c_str());
  auto finished = [view] {
    const char* title = webkit_web_view_get_title(view);
    return title != nullptr && std::string_view(title).starts_with("audio=");
  };
  // On a time-out the title tells the step the page waits in.
  run_until(finished, 60);
  const char* title = webkit_web_view_get_title(view);
  std::string outcome = title != nullptr ? title : "";
  gtk_widget_destroy(window);
  return outcome;
}

void check_microphone() {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"vimo-app", "other-app"}) {
    webkit_web_context_register_uri_scheme(context, scheme, serve_page, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  }
  std::string own = permission_outcome(context, vimo::shell::app_url("/ui"));
  std::printf("     own page: %s\n", own.c_str());
  check(own.starts_with("audio=allowed "), "the application's page gets the microphone");
  check(own.find("video=NotAllowedError") != std::string::npos,
        "the application's page does not get the camera");
  check(own.ends_with("query=granted"), "a permission query of the page answers granted");
  std::string other = permission_outcome(context, "other-app://elsewhere/ui");
  std::printf("     other page: %s\n", other.c_str());
  check(other.starts_with("audio=NotAllowedError "),
        "a page of another origin does not get the microphone");
  g_object_unref(context);
}

// ---------------------------------------------------------------------------------------
// Tray

void check_tray(const std::filesystem::path& folder) {
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
  vimo::shell::Tray tray(folder, [](const std::string&, bool) {});
  check(std::filesystem::exists(folder / "vimo-tray-dark.png") &&
            std::filesystem::exists(folder / "vimo-tray-light.png"),
        "the tray's icon files are written");
  check(tray.icon() == "vimo-tray-dark", "a light theme gets the dark tray icon");
  g_object_set(settings, "gtk-theme-name", "Adwaita-dark", nullptr);
  check(tray.icon() == "vimo-tray-light", "switching to a dark theme switches the tray icon");
  tray.set({.tooltip = {}, .icon = std::string("mail-unread"), .menu = {}});
  g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
  check(tray.icon() == "mail-unread", "a page's own icon stays when the theme changes");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: shell_services <scratch folder>\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "shell_services: cannot open the display\n");
    return 1;
  }
  check_captures(std::filesystem::path(argv[1]) / "captures");
  check_tray(std::filesystem::path(argv[1]) / "tray");
  check_microphone();
  return failed ? 1 : 0;
}
