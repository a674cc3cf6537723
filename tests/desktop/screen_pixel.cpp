// screen_pixel <x> <y>: prints the colour the screen shows at (x, y) as "r,g,b" (read
// from the root window, where a compositor draws what the user sees).
// screen_pixel --composited: succeeds when a compositor runs on the screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  bool composited = argc == 2 && std::string_view(argv[1]) == "--composited";
  if (argc != 3 && !composited) {
    std::fprintf(stderr, "usage: screen_pixel <x> <y> | --composited\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "screen_pixel: cannot open the display\n");
    return 1;
  }
  if (composited) {
    std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    Window owner = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
    XCloseDisplay(display);
    return owner != None ? 0 : 1;
  }
  int x = std::atoi(argv[1]);
  int y = std::atoi(argv[2]);
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "screen_pixel: cannot read the screen at %d,%d\n", x, y);
    XCloseDisplay(display);
    return 1;
  }
  unsigned long pixel = XGetPixel(image, 0, 0);
  std::printf("%lu,%lu,%lu\n", (pixel & image->red_mask) >> 16, (pixel & image->green_mask) >> 8,
              pixel & image->blue_mask);
  XDestroyImage(image);
  XCloseDisplay(display);
  return 0;
}
