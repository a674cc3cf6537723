/*
 * Waits for other programs to take the X11 primary selection and hands the selected text to a
 * handler. Switching on opens a display connection and gives it to a new thread, which alone uses
 * it from then on and closes it at the end. That thread's loop notes ownership changes, waits
 * until the selection has settled and the buttons are up, then asks the owner to convert its text.
 * Switching off writes to an eventfd the loop polls and joins the thread. X errors on these
 * connections are diverted into a per-thread flag that the request helpers clear and test.
 */
#include "src/selection_monitor/selection_watcher.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lib/common/strings.h"
#include "lib/common/utf8.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::selection_monitor");

namespace vimo::selection_monitor {
namespace {

using Clock = std::chrono::steady_clock;

// How long the selection must stay unchanged before it is read: a drag, a double click
// or shift with the arrow keys changes it several times in a row.
constexpr auto kSettle = std::chrono::milliseconds(80);
// How often the pointer is looked at while a button is held.
constexpr int kPointerPollMs = 25;
// How long the selection's owner has to hand over its text.
constexpr auto kConvertLimit = std::chrono::seconds(1);
// The three main buttons; wheel turns, which X reports as buttons 4 and 5, do not delay a read.
constexpr unsigned kButtonsMask = Button1Mask | Button2Mask | Button3Mask;

// X errors on the watchers' own connections are recorded, never fatal: the owner of a
// selection may close its window at any moment. Errors on other connections go to the
// handler installed before ours (the toolkit's, or Xlib's default).
std::mutex g_errors_mutex;
// Connections whose errors are swallowed; guarded by g_errors_mutex.
std::vector<Display*> g_watched;
XErrorHandler g_previous_handler = nullptr;
// Xlib calls the handler on the thread that is reading the connection, so a flag per thread tells
// a watcher about its own failed request and not about another's.
thread_local bool t_x_error = false;

// The lock ends before the earlier handler is called, because that handler is foreign code and
// Xlib's default one exits the process.
int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_errors_mutex);
    if (std::find(g_watched.begin(), g_watched.end(), display) != g_watched.end()) {
      t_x_error = true;
      return 0;
    }
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

void watch_errors_of(Display* display) {
  std::lock_guard lock(g_errors_mutex);
  // The error handler is process-wide and is installed once. A second installation would return
  // on_x_error as the previous handler, and an error on an unwatched connection would then recurse
  // without end.
  static bool installed = false;
  if (!installed) {
    g_previous_handler = XSetErrorHandler(&on_x_error);
    installed = true;
  }
  g_watched.push_back(display);
}

void forget_errors_of(Display* display) {
  std::lock_guard lock(g_errors_mutex);
  std::erase(g_watched, display);
}

struct Atoms {
  Atom utf8_string, property, wm_pid, incr;
};

// Whether `window`, or the top-level window it lies in, belongs to this process (by its
// _NET_WM_PID, which toolkits set on every top-level window, hidden ones included).
bool owned_by_this_process(Display* display, Window window, const Atoms& atoms) {
  // Climbs from the owner towards the root, as the owner is often an inner or helper window
  // without a process id. The limit of 32 levels bounds the number of round trips.
  for (int depth = 0; depth < 32 && window != None; ++depth) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    t_x_error = false;
    int status = XGetWindowProperty(display, window, atoms.wm_pid, 0, 1, False, XA_CARDINAL, &type,
                                    &format, &count, &after, &data);
    if (status == Success && !t_x_error && data != nullptr && type == XA_CARDINAL && format == 32 &&
        count == 1) {
      // Xlib hands out format 32 items as C longs, even where a long has 64 bits, so the data must
      // be read as unsigned long.
      unsigned long pid = *reinterpret_cast<unsigned long*>(data);
      XFree(data);
      return pid == static_cast<unsigned long>(::getpid());
    }
    if (data != nullptr) XFree(data);
    // The window is probably gone already; it then counts as foreign, and a later read simply
    // yields nothing.
    if (t_x_error) return false;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int child_count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &child_count) == 0 || t_x_error) {
      return false;
    }
    if (children != nullptr) XFree(children);
    if (parent == root) return false;
    window = parent;
  }
  return false;
}

// Latin-1 bytes equal their code points, so those from 0x80 up become two bytes: 0xE9 gives 0xC0 |
// 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The primary selection converted to `target` (UTF8_STRING or STRING), or nothing when
// its owner refuses, does not answer in time, or it is larger than kMaxSelectionBytes.
std::optional<std::string> read_selection(Display* display, Window own, Atom target,
                                          const Atoms& atoms) {
  // Clears what an earlier conversion may have left, so that old text cannot be taken for the new
  // answer.
  XDeleteProperty(display, own, atoms.property);
  XConvertSelection(display, XA_PRIMARY, target, atoms.property, own, CurrentTime);
  XFlush(display);
  XEvent event;
  Clock::time_point deadline = Clock::now() + kConvertLimit;
  // Takes just the answer for our window out of the queue; ownership changes arriving meanwhile
  // stay there for run to handle.
  while (XCheckTypedWindowEvent(display, own, SelectionNotify, &event) == 0) {
    if (Clock::now() >= deadline) return std::nullopt;
    // Sleeps at most 25 ms at a time, so the deadline is checked even if the connection stays
    // silent.
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, kPointerPollMs);
  }
  if (event.xselection.property == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  t_x_error = false;
  // The length counts 4-byte units: 1048576 / 4 + 1 = 262145 units, or 1048580 bytes. A selection
  // slightly over the limit is thus fetched and refused by its count, while a much larger one
  // shows up as bytes left in `after`.
  int status = XGetWindowProperty(display, own, atoms.property, 0, kMaxSelectionBytes / 4 + 1, True,
                                  AnyPropertyType, &type, &format, &count, &after, &data);
  std::optional<std::string> text;
  // An incremental transfer is used only for very large selections: not read.
  if (status == Success && !t_x_error && data != nullptr && format == 8 && type != atoms.incr &&
      after == 0 && count <= kMaxSelectionBytes) {
    text.emplace(reinterpret_cast<const char*>(data), count);
    if (type == XA_STRING) *text = latin1_to_utf8(*text);
  }
  if (data != nullptr) XFree(data);
  if (type == atoms.incr) XDeleteProperty(display, own, atoms.property);
  return text;
}

// Besides the answer, fills x and y with the pointer's position relative to the root window;
// report wants just those.
bool buttons_held(Display* display, Window root, int& x, int& y) {
  Window root_out = None, child = None;
  int window_x = 0, window_y = 0;
  unsigned int mask = 0;
  if (XQueryPointer(display, root, &root_out, &child, &x, &y, &window_x, &window_y, &mask) == 0) {
    return false;  // the pointer is on another screen
  }
  return (mask & kButtonsMask) != 0;
}

}  // namespace

// The handler is set before a thread can exist and stays unchanged, so the thread reads it without
// the mutex. The thread gets its display and wake descriptor as arguments and must not take the
// mutex itself: set_enabled holds it while joining.
struct SelectionWatcher::Impl {
  Handler handler;
  mutable std::mutex mutex;  // guards the members below
  std::thread thread;
  int wake = -1;
  bool on = false;

  void run(Display* display, int fixes_event_base, int wake_fd);
  void report(Display* display, Window own, Window root, const Atoms& atoms);
};

void SelectionWatcher::Impl::report(Display* display, Window own, Window root, const Atoms& atoms) {
  std::optional<std::string> text = read_selection(display, own, atoms.utf8_string, atoms);
  // Owners that do not offer UTF-8 may still offer STRING, which is Latin-1. With two attempts of
  // up to a second each, an unresponsive owner can hold the loop for about two seconds.
  if (!text) text = read_selection(display, own, XA_STRING, atoms);
  // Trimming serves the test for blank text alone; the text is reported with its surrounding white
  // space.
  if (!text || trim_white_space(*text).empty()) return;
  SelectedText selected;
  selected.text = to_valid_utf8(*text);
  (void)buttons_held(display, root, selected.pointer_x, selected.pointer_y);
  int screen = DefaultScreen(display);
  selected.screen_width = DisplayWidth(display, screen);
  selected.screen_height = DisplayHeight(display, screen);
  handler(std::move(selected));
}

void SelectionWatcher::Impl::run(Display* display, int fixes_event_base, int wake_fd) {
  Window root = DefaultRootWindow(display);
  // Never mapped, so nothing appears on screen; it is the requestor of conversions and holds the
  // property the text arrives in.
  Window own = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  Atoms atoms{XInternAtom(display, "UTF8_STRING", False),
              XInternAtom(display, "VIMO_SELECTION", False),
              XInternAtom(display, "_NET_WM_PID", False), XInternAtom(display, "INCR", False)};
  XFixesSelectSelectionInput(display, root, XA_PRIMARY, XFixesSetSelectionOwnerNotifyMask);
  XFlush(display);
  LOG_DEBUG("watching the primary selection");

  // Holds the time of the latest foreign change and is empty when there is nothing to read.
  std::optional<Clock::time_point> changed;  // a selection waits to be read
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != fixes_event_base + XFixesSelectionNotify) continue;
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (notify.owner == None || notify.owner == own ||
          owned_by_this_process(display, notify.owner, atoms)) {
        // A cleared selection, or one taken by this process, also cancels a foreign one still
        // waiting to be read.
        changed.reset();
      } else {
        // Every change restarts the wait: with changes at 0, 50 and 100 ms, the text is read at
        // 180 ms at the earliest, and later if a button is still held.
        changed = Clock::now();
      }
    }
    int timeout = -1;
    if (changed) {
      int x = 0, y = 0;
      if (Clock::now() - *changed >= kSettle && !buttons_held(display, root, x, y)) {
        // Cleared before the read, so one change gives at most one report; the loop then drains
        // events that came in during it.
        changed.reset();
        report(display, own, root, atoms);
        continue;
      }
      timeout = kPointerPollMs;
    }
    // The pointer query waits for a reply and may pull events into Xlib's queue. The socket would
    // then look idle, and poll could sleep with a change unhandled.
    if (XQLength(display) > 0) continue;  // read while asking for the pointer
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    ::poll(fds, 2, timeout);
    // The counter is never read back, so a wake-up sent while the thread was busy in report is
    // still seen here.
    if ((fds[1].revents & POLLIN) != 0) break;
  }
  XDestroyWindow(display, own);
  // Must come before the close: a connection opened later could get the same address and have its
  // errors swallowed.
  forget_errors_of(display);
  XCloseDisplay(display);
  LOG_DEBUG("stopped watching the primary selection");
}

SelectionWatcher::SelectionWatcher(Handler on_selected) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(on_selected);
}

// The thread refers to Impl, so it has to be joined before impl_ is destroyed.
SelectionWatcher::~SelectionWatcher() { (void)set_enabled(false); }

std::expected<void, std::string> SelectionWatcher::set_enabled(bool enabled) {
  Impl& impl = *impl_;
  std::lock_guard lock(impl.mutex);
  if (enabled == impl.on) return {};
  if (!enabled) {
    std::uint64_t one = 1;
    if (::write(impl.wake, &one, sizeof one) != sizeof one) {
      LOG_WARN("cannot wake the selection watcher: {}", std::strerror(errno));
    }
    // The descriptor may be closed only after the join, as the thread polls it until it leaves its
    // loop.
    impl.thread.join();
    ::close(impl.wake);
    impl.wake = -1;
    impl.on = false;
    return {};
  }
  // Whatever can be refused with an error text is done before impl is touched, so those failures
  // leave the watcher off with nothing open.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected("cannot open the X display");
  int event_base = 0, error_base = 0;
  if (XFixesQueryExtension(display, &event_base, &error_base) == 0) {
    XCloseDisplay(display);
    return std::unexpected("the X display has no XFixes extension");
  }
  int major = 5, minor = 0;
  XFixesQueryVersion(display, &major, &minor);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    XCloseDisplay(display);
    return std::unexpected(std::string("cannot make the watcher's wake-up: ") +
                           std::strerror(errno));
  }
  // Registered before the thread starts, so that even its first requests are covered.
  watch_errors_of(display);
  impl.wake = wake;
  impl.thread =
      std::thread([&impl, display, event_base, wake] { impl.run(display, event_base, wake); });
  impl.on = true;
  return {};
}

bool SelectionWatcher::enabled() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->on;
}

}  // namespace vimo::selection_monitor
