// close_request <window id>: sends an X11 window the close request a window manager
// sends when the user closes it (WM_PROTOCOLS / WM_DELETE_WINDOW), for tests that run
// without a window manager.
// close_request --destroy <window id>: destroys the window outright (XDestroyWindow), as
// a misbehaving client can.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  bool destroy = argc == 3 && std::string_view(argv[1]) == "--destroy";
  if (argc != 2 && !destroy) {
    std::fprintf(stderr, "usage: close_request [--destroy] <window id>\n");
    return 2;
  }
  const char* id = argv[argc - 1];
  char* end = nullptr;
  unsigned long window = std::strtoul(id, &end, 0);
  if (*end != '\0' || window == 0) {
    std::fprintf(stderr, "close_request: not a window id: %s\n", id);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "close_request: cannot open the display\n");
    return 1;
  }
  if (destroy) {
    XDestroyWindow(display, window);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return sent != 0 ? 0 : 1;
}
