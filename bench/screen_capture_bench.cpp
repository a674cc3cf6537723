// Capturing a 1920x1080 monitor as the shell does for a screenshot attachment, on the X
// display of the environment (run it on a 1920x1080 one: `xvfb-run -s "-screen 0
// 1920x1080x24" bench/screen_capture_bench`). A full-screen window first draws a busy
// picture (gradients, boxes, lines of text), so the PNG encoder has real work.
//
// The stages are measured apart: reading the pixels from the X server, encoding them as
// PNG at the level the shell uses (zlib's fastest) and at the encoder's default (6), and
// the whole capture into a file. The peer is ImageMagick's `import -window root` writing
// the same screen to a PNG, a separate process as a screenshot tool would be.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "src/shell/gtk/screen_capture.h"

namespace {

using vimo::CaptureKind;
using vimo::shell::CaptureArea;

std::filesystem::path folder;
bool drawn = false;

gboolean draw_busy_picture(GtkWidget* widget, cairo_t* cr, gpointer) {
  int width = gtk_widget_get_allocated_width(widget);
  int height = gtk_widget_get_allocated_height(widget);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, width, height);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0.2, 0.3, 0.8);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0.9, 0.6, 0.2);
  cairo_set_source(cr, gradient);
  cairo_paint(cr);
  cairo_pattern_destroy(gradient);
  unsigned seed = 7;
  auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 8; };
  for (int i = 0; i < 300; ++i) {
    cairo_set_source_rgba(cr, (next() % 256) / 255.0, (next() % 256) / 255.0,
                          (next() % 256) / 255.0, 0.8);
    cairo_rectangle(cr, next() % width, next() % height, 20 + next() % 300, 10 + next() % 200);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
  cairo_set_font_size(cr, 13);
  for (int y = 20; y < height; y += 18) {
    cairo_move_to(cr, 10 + (y % 7) * 5, y);
    cairo_show_text(cr,
                    "The quick brown fox jumps over the lazy dog 0123456789 "
                    "launcher search chat attachment screenshot window monitor");
  }
  drawn = true;
  return TRUE;
}

CaptureArea monitor_area() { return *vimo::shell::capture_area(CaptureKind::kMonitor, 0, {}); }

void BM_GrabPixels(benchmark::State& state) {
  CaptureArea area = monitor_area();
  for (auto _ : state) {
    GdkPixbuf* image = *vimo::shell::grab_screen(area);
    benchmark::DoNotOptimize(image);
    g_object_unref(image);
  }
  state.SetLabel(std::to_string(area.width) + "x" + std::to_string(area.height));
}

void BM_EncodePngFastest(benchmark::State& state) {
  GdkPixbuf* image = *vimo::shell::grab_screen(monitor_area());
  size_t bytes = 0;
  for (auto _ : state) bytes = vimo::shell::encode_png(image)->size();
  state.counters["png_bytes"] = static_cast<double>(bytes);
  g_object_unref(image);
}

void BM_EncodePngDefaultLevel(benchmark::State& state) {
  GdkPixbuf* image = *vimo::shell::grab_screen(monitor_area());
  gsize bytes = 0;
  for (auto _ : state) {
    gchar* buffer = nullptr;
    gdk_pixbuf_save_to_buffer(image, &buffer, &bytes, "png", nullptr, nullptr);
    g_free(buffer);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
  g_object_unref(image);
}

void BM_CaptureMonitorToFile(benchmark::State& state) {
  vimo::shell::ScreenCapture capture(folder);
  for (auto _ : state) {
    auto path = capture.capture(CaptureKind::kMonitor, 0);
    if (!path) {
      state.SkipWithError(path.error().c_str());
      break;
    }
    std::filesystem::remove(*path);
  }
}

// The peer: a screenshot tool in its own process.
void BM_PeerImportTool(benchmark::State& state) {
  std::string out = (folder / "import.png").string();
  gchar* argv[] = {const_cast<gchar*>("import"), const_cast<gchar*>("-window"),
                   const_cast<gchar*>("root"), out.data(), nullptr};
  for (auto _ : state) {
    gint status = 0;
    if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) ||
        status != 0) {
      state.SkipWithError("`import` (ImageMagick) is not available");
      break;
    }
  }
}

BENCHMARK(BM_GrabPixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePngFastest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePngDefaultLevel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureMonitorToFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerImportTool)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "screen_capture_bench: no X display; nothing measured\n");
    return 0;
  }
  char pattern[] = "/tmp/vimo-capture-bench-XXXXXX";
  if (g_mkdtemp(pattern) == nullptr) return 1;
  folder = pattern;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(draw_busy_picture), nullptr);
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
  gtk_window_set_default_size(GTK_WINDOW(window), screen.width, screen.height);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_widget_show_all(window);
  while (!drawn) g_main_context_iteration(nullptr, TRUE);
  gdk_display_sync(gdk_display_get_default());

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gtk_widget_destroy(window);
  std::filesystem::remove_all(folder);
  return 0;
}
