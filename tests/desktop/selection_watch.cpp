// The selection watcher against real X clients on the test's display (run by
// selection.sh under Xvfb). Other programs are child processes of this one that take the
// primary selection and hand out their text (`selection_watch owner <text>`); the pointer
// is driven through XTest.
//
//   selection_watch check    the checks; exit 0 when all pass
//   selection_watch owner T  owns the primary selection with text T until it loses it
//
// Absence is shown by order, never by waiting: a selection that must not be reported is
// made first, one that must be reported after it, and the first report must be the second.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/selection_monitor/selection_watcher.h"

using vimo::selection_monitor::SelectedText;
using vimo::selection_monitor::SelectionWatcher;

namespace {

constexpr auto kLimit = std::chrono::seconds(60);

int failures = 0;
void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

// Answers requests for the primary selection with `text` while it owns it.
int run_owner(const char* text) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom targets = XInternAtom(d, "TARGETS", False);
  XSetSelectionOwner(d, XA_PRIMARY, w, CurrentTime);
  if (XGetSelectionOwner(d, XA_PRIMARY) != w) return 3;
  std::printf("owned\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == SelectionClear) return 0;
    if (event.type != SelectionRequest) continue;
    const XSelectionRequestEvent& req = event.xselectionrequest;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = req.property;
    if (req.target == targets) {
      Atom list[] = {targets, utf8, XA_STRING};
      XChangeProperty(d, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list), 3);
    } else if (req.target == utf8 || req.target == XA_STRING) {
      XChangeProperty(d, req.requestor, req.property, req.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text),
                      static_cast<int>(std::strlen(text)));
    } else {
      reply.property = None;
    }
    XSendEvent(d, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }
}

std::vector<pid_t> g_children;

// Starts another program that takes the primary selection; returns once it owns it.
bool start_owner(const char* self, const char* text) {
  int out[2];
  if (::pipe(out) != 0) return false;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(self, self, "owner", text, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  if (pid < 0) return false;
  g_children.push_back(pid);
  char line[16] = {};
  ssize_t got = ::read(out[0], line, sizeof line - 1);  // blocks until it owns or ends
  ::close(out[0]);
  return got > 0 && std::strncmp(line, "owned", 5) == 0;
}

class Reports {
 public:
  void push(SelectedText selected) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(selected));
    changed_.notify_all();
  }
  std::optional<SelectedText> next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kLimit, [&] { return !queue_.empty(); })) return std::nullopt;
    SelectedText first = std::move(queue_.front());
    queue_.pop_front();
    return first;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<SelectedText> queue_;
};

int run_checks(const char* self) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::printf("FAIL no X display\n");
    return 1;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    std::printf("FAIL the X server has no XTest\n");
    return 1;
  }
  Reports reports;
  SelectionWatcher watcher(
      [&reports](SelectedText selected) { reports.push(std::move(selected)); });
  auto pointer_to = [&](int x, int y) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
  };
  auto button = [&](bool down) {
    XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
    XSync(d, False);
  };

  // Off: a selection made now is never reported, also not once the watcher is on.
  check(!watcher.enabled(), "the watcher starts switched off");
  check(start_owner(self, "made while off"), "another program selects text while off");
  auto on = watcher.set_enabled(true);
  check(on.has_value(), "switching on: " + (on ? std::string("ok") : on.error()));

  // A drag: the text is reported when the button is released, at the pointer's place then.
  pointer_to(100, 100);
  button(true);
  check(start_owner(self, "dragged text"), "another program selects text during a drag");
  pointer_to(700, 400);
  button(false);
  std::optional<SelectedText> first = reports.next();
  check(first && first->text == "dragged text",
        "the first report is the dragged text: " + (first ? first->text : "none"));
  check(first && first->pointer_x == 700 && first->pointer_y == 400,
        "it is reported where the pointer was released");
  check(first && first->screen_width == 1280 && first->screen_height == 1024,
        "with the screen's size");

  // This process's own window owns the selection: ignored (the watcher never even asks
  // for its text); then another program's selection is the next report.
  Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  unsigned long pid = static_cast<unsigned long>(::getpid());
  XChangeProperty(d, own, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSetSelectionOwner(d, XA_PRIMARY, own, CurrentTime);
  XSync(d, False);
  check(XGetSelectionOwner(d, XA_PRIMARY) == own, "this process owns the selection");
  check(start_owner(self, "after our own"), "another program selects text after it");
  std::optional<SelectedText> second = reports.next();
  check(second && second->text == "after our own",
        "our own selection is skipped: " + (second ? second->text : "none"));
  bool asked = false;
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    asked |= event.type == SelectionRequest && event.xselectionrequest.requestor != own;
  }
  check(!asked, "the watcher never asked for our own selection's text");

  // Whitespace only: not reported; off: nothing watched.
  check(start_owner(self, "  \n\t "), "another program selects blanks");
  check(start_owner(self, "no blanks"), "then real text");
  std::optional<SelectedText> third = reports.next();
  check(third && third->text == "no blanks",
        "blanks are not reported: " + (third ? third->text : "none"));
  auto off = watcher.set_enabled(false);
  check(off.has_value() && !watcher.enabled(), "switching off");
  check(start_owner(self, "made after off"), "another program selects text while off");
  on = watcher.set_enabled(true);
  check(on.has_value(), "switching on again");
  check(start_owner(self, "made after on"), "another program selects text when on again");
  std::optional<SelectedText> fourth = reports.next();
  check(fourth && fourth->text == "made after on",
        "nothing of the time off is reported: " + (fourth ? fourth->text : "none"));

  (void)watcher.set_enabled(false);
  XCloseDisplay(d);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "owner") == 0) return run_owner(argv[2]);
  if (argc != 2 || std::strcmp(argv[1], "check") != 0) {
    std::fprintf(stderr, "usage: selection_watch check | owner <text>\n");
    return 2;
  }
  int rc = run_checks(argv[0]);
  for (pid_t pid : g_children) ::kill(pid, SIGTERM);
  for (pid_t pid : g_children) ::waitpid(pid, nullptr, 0);
  std::printf("%s\n", rc == 0 ? "all passed" : "some failed");
  return rc;
}
