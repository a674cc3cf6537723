/*
 * Finds monitors and top-level X windows, reads the part of the root window a chosen one covers,
 * and writes it out as a PNG. A request goes through ScreenCapture::grab: capture_area turns kind
 * and id into a clipped rectangle in display pixels, grab_screen copies it into a pixbuf, and a
 * GdkCapturedImage keeps that until save encodes and writes it. The X calls use GDK's own
 * connection, so GDK's error traps cover them. File names carry a mark fixed once per process, by
 * which the cleanup tells this run's files from older ones.
 */
#include "src/shell/gtk/screen_capture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

#include "src/os/files/atomic_file.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shell::gtk");

namespace vimo::shell {
namespace {

constexpr std::string_view kCapturePrefix = "capture-";
constexpr std::string_view kCaptureSuffix = ".png";
// zlib's fastest level: screen contents compress well at it, and a capture of a full
// monitor is made while the user waits.
constexpr const char* kPngCompression = "1";

// This run's mark in its captures' names ("capture-<mark>-<n>.png"): the time of the first
// call, in milliseconds. The removal of earlier runs' files leaves the names that carry it
// alone, so it may run while this run already captures.
const std::string& run_mark() {
  static const std::string mark =
      fmt::format("{}", std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
  return mark;
}

// A capture an earlier run left, or the temporary file of a write it left unfinished
// (remove_stale_temporary_files would also take this run's writes under way).
bool is_earlier_capture(std::string_view name) {
  // The closing dash is part of the test: without it a mark would also match a longer one that
  // begins with the same digits. With the mark 1700000000000, "capture-1700000000000-0.png" is
  // this run's and stays, while "capture-1699999999999-3.png" counts as earlier.
  const std::string own = fmt::format("{}{}-", kCapturePrefix, run_mark());
  if (name.starts_with(kCapturePrefix) && name.ends_with(kCaptureSuffix)) {
    return !name.starts_with(own);
  }
  // A temporary is compared from its second character on, because one character stands before the
  // name of the file being written.
  if (os::is_atomic_write_temporary(name)) return !name.substr(1).starts_with(own);
  return false;
}

Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// One property of a window as raw items (caller XFree()s); null when it has none.
unsigned char* window_property(Display* display, Window window, const char* name, Atom type,
                               unsigned long& count) {
  Atom actual = None;
  int format = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  count = 0;
  // The length is in 32-bit units, so 1 << 16 asks for at most 262144 bytes and a longer value
  // comes back cut. A property the window lacks still gives Success, but with the type None, hence
  // the second test.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False,
                         type, &actual, &format, &count, &after, &data) != Success ||
      actual == None) {
    if (data != nullptr) XFree(data);
    return nullptr;
  }
  return data;
}

// Prefers the UTF-8 title and falls back to the older WM_NAME when that is absent or empty. An
// empty answer makes window_candidates leave the window out.
std::string window_name(Display* display, Window window) {
  unsigned long count = 0;
  unsigned char* utf8 = window_property(display, window, "_NET_WM_NAME",
                                        XInternAtom(display, "UTF8_STRING", False), count);
  std::string name;
  if (utf8 != nullptr) {
    name.assign(reinterpret_cast<char*>(utf8), count);
    XFree(utf8);
  }
  if (name.empty()) {
    char* legacy = nullptr;
    if (XFetchName(display, window, &legacy) != 0 && legacy != nullptr) {
      name = legacy;
      XFree(legacy);
    }
  }
  return name;
}

std::optional<pid_t> window_pid(Display* display, Window window) {
  unsigned long count = 0;
  unsigned char* data = window_property(display, window, "_NET_WM_PID", XA_CARDINAL, count);
  if (data == nullptr) return std::nullopt;
  std::optional<pid_t> pid;
  // Xlib hands 32-bit property items over as an array of long, 8 bytes each on 64-bit Linux, so
  // the item is read as unsigned long and then narrowed.
  if (count > 0) pid = static_cast<pid_t>(reinterpret_cast<unsigned long*>(data)[0]);
  XFree(data);
  return pid;
}

// The top-level windows in stacking order, bottom first: the window manager's client
// list when one runs, else the root's mapped children.
std::vector<Window> top_level_windows(Display* display) {
  Window root = DefaultRootWindow(display);
  std::vector<Window> windows;
  unsigned long count = 0;
  unsigned char* data =
      window_property(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, count);
  if (data != nullptr) {
    auto* list = reinterpret_cast<Window*>(data);
    windows.assign(list, list + count);
    XFree(data);
    return windows;
  }
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  // XQueryTree also lists bottom first, so both sources agree on the order. It returns unmapped
  // children too; the map_state test in window_candidates drops those.
  if (XQueryTree(display, root, &root_return, &parent, &children, &n) != 0) {
    windows.assign(children, children + n);
    if (children != nullptr) XFree(children);
  }
  return windows;
}

struct Candidate {
  Window window;
  std::string name;
  CaptureArea area;  // on the root window, not clipped
};

// The windows a user could pick: viewable, named, managed (not menus or tooltips).
std::vector<Candidate> window_candidates(std::optional<pid_t> exclude_pid) {
  Display* display = x_display();
  GdkDisplay* gdk_display = gdk_display_get_default();
  // A window can close between the listing and the queries below. The X error that follows would
  // end the program under GDK's default handler; inside the trap the query just fails and the
  // window is skipped. A way out of this loop must still reach the pop, or the traps go out of
  // balance.
  gdk_x11_display_error_trap_push(gdk_display);
  std::vector<Candidate> out;
  Window root = DefaultRootWindow(display);
  for (Window window : top_level_windows(display)) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) continue;
    if (attributes.map_state != IsViewable || attributes.override_redirect) continue;
    if (attributes.width <= 1 || attributes.height <= 1) continue;
    // A window that states no process id yields nullopt, which differs from a given exclude_pid,
    // so it stays in the list.
    if (exclude_pid && window_pid(display, window) == exclude_pid) continue;
    std::string name = window_name(display, window);
    if (name.empty()) continue;
    int x = 0;
    int y = 0;
    Window child = 0;
    // The position in the attributes is relative to the parent, which may be a window manager's
    // frame. Translating the window's own corner (0, 0) gives its place on the root instead.
    if (XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) == 0) continue;
    out.push_back({window, std::move(name), {x, y, attributes.width, attributes.height}});
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return out;
}

// Intersects the area with the default screen, whose origin is (0, 0). On a 1920x1080 screen a
// 300x200 window at (-50, 1000) gives left 0, top 1000, right 250 and bottom 1080, so 250x80 at
// (0, 1000) remains. An area without overlap or without size gives nullopt.
std::optional<CaptureArea> clip_to_screen(CaptureArea area) {
  Display* display = x_display();
  int screen_width = DisplayWidth(display, DefaultScreen(display));
  int screen_height = DisplayHeight(display, DefaultScreen(display));
  int left = std::max(area.x, 0);
  int top = std::max(area.y, 0);
  int right = std::min(area.x + area.width, screen_width);
  int bottom = std::min(area.y + area.height, screen_height);
  if (right <= left || bottom <= top) return std::nullopt;
  return CaptureArea{left, top, right - left, bottom - top};
}

}  // namespace

std::vector<CaptureTarget> capture_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<CaptureTarget> out;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const char* model = gdk_monitor_get_model(monitor);
    std::string name =
        model != nullptr && *model != '\0' ? model : fmt::format("Monitor {}", i + 1);
    // GDK's geometry is in logical pixels and the scale turns it into real ones: 1920x1080 at
    // scale 2 is shown as 3840x2160.
    out.push_back(
        {static_cast<uint64_t>(i),
         fmt::format("{} ({}x{})", name, area.width * gdk_monitor_get_scale_factor(monitor),
                     area.height * gdk_monitor_get_scale_factor(monitor))});
  }
  return out;
}

std::vector<CaptureTarget> capture_windows(std::optional<pid_t> exclude_pid) {
  std::vector<CaptureTarget> out;
  for (Candidate& candidate : window_candidates(exclude_pid)) {
    out.push_back({static_cast<uint64_t>(candidate.window), std::move(candidate.name)});
  }
  return out;
}

ShellResult<CaptureArea> capture_area(CaptureKind kind, uint64_t id,
                                      std::optional<pid_t> exclude_pid) {
  std::optional<CaptureArea> area;
  if (kind == CaptureKind::kMonitor) {
    GdkDisplay* display = gdk_display_get_default();
    // Compared as an unsigned 64-bit value before the cast to int below, so a huge id is refused
    // rather than wrapped into a valid index.
    if (id >= static_cast<uint64_t>(gdk_display_get_n_monitors(display))) {
      return std::unexpected(fmt::format("no monitor {}", id));
    }
    GdkMonitor* monitor = gdk_display_get_monitor(display, static_cast<int>(id));
    GdkRectangle rect;
    gdk_monitor_get_geometry(monitor, &rect);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    area =
        clip_to_screen({rect.x * scale, rect.y * scale, rect.width * scale, rect.height * scale});
  } else {
    // Only a window the listing offers: never an arbitrary id from a page.
    std::vector<Candidate> candidates = window_candidates(exclude_pid);
    // The windows are listed anew for each request, so one that closed, was hidden or lost its
    // title since it was offered is reported as missing.
    auto found = std::ranges::find_if(
        candidates, [id](const Candidate& c) { return static_cast<uint64_t>(c.window) == id; });
    if (found == candidates.end())
      return std::unexpected(fmt::format("no window {} to capture", id));
    area = clip_to_screen(found->area);
  }
  if (!area)
    return std::unexpected(fmt::format("the {} {} is off screen",
                                       kind == CaptureKind::kMonitor ? "monitor" : "window", id));
  return *area;
}

ShellResult<GdkPixbuf*> grab_screen(const CaptureArea& area) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* root = gdk_get_default_root_window();
  // GDK speaks logical pixels; the area is in the display's own.
  int scale = std::max(1, gdk_window_get_scale_factor(root));
  gdk_x11_display_error_trap_push(display);
  // At scale 2 an area of 3840x2160 at (3840, 0) is asked for as 1920x1080 at (1920, 0).
  GdkPixbuf* image = gdk_pixbuf_get_from_window(root, area.x / scale, area.y / scale,
                                                area.width / scale, area.height / scale);
  gint error = gdk_x11_display_error_trap_pop(display);
  // An image can come back although the trap caught an X error. It is released here then, so that
  // the caller owns a pixbuf only on success.
  if (image == nullptr || error != 0) {
    if (image != nullptr) g_object_unref(image);
    return std::unexpected(fmt::format("cannot read the screen ({}x{} at {},{}): X error {}",
                                       area.width, area.height, area.x, area.y, error));
  }
  return image;
}

ShellResult<std::string> encode_png(GdkPixbuf* image) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", &error, "compression",
                                 kPngCompression, nullptr)) {
    std::string why = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(fmt::format("cannot encode the capture: {}", why));
  }
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

namespace {

// Names stay apart within a run even when two captures share a millisecond.
std::atomic<uint64_t> next_capture{0};

// Takes over the caller's reference to the pixbuf and drops it on destruction; a copy would
// release the same reference twice. Calling save again writes another file, since save_capture
// draws a new number each time.
class GdkCapturedImage final : public CapturedImage {
 public:
  GdkCapturedImage(std::filesystem::path folder, GdkPixbuf* image)
      : folder_(std::move(folder)), image_(image) {}
  ~GdkCapturedImage() override { g_object_unref(image_); }
  GdkCapturedImage(const GdkCapturedImage&) = delete;
  GdkCapturedImage& operator=(const GdkCapturedImage&) = delete;

  ShellResult<std::string> save() override { return save_capture(folder_, image_); }

 private:
  std::filesystem::path folder_;
  GdkPixbuf* image_;
};

}  // namespace

ShellResult<std::string> save_capture(const std::filesystem::path& folder, GdkPixbuf* image) {
  ShellResult<std::string> png = encode_png(image);
  if (!png) return std::unexpected(png.error());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("cannot make the folder {}: {}", folder.string(), ec.message()));
  }
  // Applied at every save, not just when the folder is made, so one that already existed is set to
  // mode 0700 too, and replace drops the group and other bits it had.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  // The number is drawn before the write, so a failed write leaves a gap in the numbering rather
  // than a name that is used twice.
  std::filesystem::path path =
      folder / fmt::format("{}{}-{}{}", kCapturePrefix, run_mark(), next_capture++, kCaptureSuffix);
  auto written = os::replace_file_atomically(path, *png);
  if (!written) {
    return std::unexpected(fmt::format("cannot write the capture {}: {}", path.string(),
                                       written.error().code.message()));
  }
  LOG_DEBUG("saved a capture of {}x{} pixels into [{}]", gdk_pixbuf_get_width(image),
            gdk_pixbuf_get_height(image), path.string());
  return path.string();
}

ShellResult<std::shared_ptr<CapturedImage>> ScreenCapture::grab(CaptureKind kind, uint64_t id) {
  ShellResult<CaptureArea> area = capture_area(kind, id, getpid());
  if (!area) return std::unexpected(area.error());
  ShellResult<GdkPixbuf*> image = grab_screen(*area);
  if (!image) return std::unexpected(image.error());
  return std::make_shared<GdkCapturedImage>(folder_, *image);
}

ShellResult<std::string> ScreenCapture::capture(CaptureKind kind, uint64_t id) {
  auto image = grab(kind, id);
  if (!image) return std::unexpected(image.error());
  return (*image)->save();
}

void ScreenCapture::remove_old_captures() const {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder_, ec);
  if (ec) return;  // no folder yet: nothing to remove
  size_t removed = 0;
  for (const auto& entry : it) {
    if (!is_earlier_capture(entry.path().filename().string())) continue;
    // is_regular_file follows links, so a link to a file would pass it; the second test keeps
    // links out.
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    if (std::filesystem::remove(entry.path(), ec)) ++removed;
  }
  if (removed > 0) LOG_INFO("removed [{}] capture files of earlier runs", removed);
}

}  // namespace vimo::shell
