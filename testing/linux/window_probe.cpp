// Window lookup by title over Xlib, and the WM_DELETE_WINDOW client message
// that window managers send when the user closes a window.
#include "testing/window_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>
#include <vector>

namespace testing::window_probe {
namespace {

// Windows of other clients come and go while the tree is walked; a request
// about one that just went away must not end the caller (Xlib's default).
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Retries what a busy server refuses for a moment (EAGAIN on connect).
Display* open_display() {
  // The handler is process-wide and is set before each connection is opened.
  XSetErrorHandler(ignore_errors);
  // Ten attempts, sleeping 10, 20, … 90 ms between them, 450 ms in all.
  for (int attempt = 1;; ++attempt) {
    if (Display* dpy = XOpenDisplay(nullptr)) return dpy;
    if (attempt == 10) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
  }
}

// Each probe call opens its own connection, closed when the call returns.
struct Display_ {
  Display* dpy = open_display();
  ~Display_() {
    if (dpy != nullptr) XCloseDisplay(dpy);
  }
};

std::string title_of(Display* dpy, Window w) {
  std::string title;
  XTextProperty prop{};
  if (XGetWMName(dpy, w, &prop) != 0 && prop.value != nullptr) {
    title.assign(reinterpret_cast<const char*>(prop.value), prop.nitems);
    XFree(prop.value);
  }
  return title;
}

// Depth-first from the root: a window matches when it is viewable and its own WM_NAME equals the
// title. Window-manager frames are walked through, since client windows may sit below them.
void find(Display* dpy, Window w, const std::string& title, std::vector<Window>& found) {
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(dpy, w, &attrs) != 0 && attrs.map_state == IsViewable && title_of(dpy, w) == title)
    found.push_back(w);
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  // XQueryTree fails for a window that has just vanished; the error handler keeps the process
  // alive and that subtree is skipped.
  if (XQueryTree(dpy, w, &root_return, &parent_return, &children, &count) == 0) return;
  for (unsigned i = 0; i < count; ++i) find(dpy, children[i], title, found);
  if (children != nullptr) XFree(children);
}

std::vector<Window> windows_titled(Display* dpy, const std::string& title) {
  std::vector<Window> found;
  // Matches come in pre-order, parents before their children.
  find(dpy, DefaultRootWindow(dpy), title, found);
  return found;
}

}  // namespace

bool display_available() { return Display_{}.dpy != nullptr; }

bool wait_for_window(const std::string& title, int timeout_ms) {
  Display_ d;
  if (d.dpy == nullptr) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The do-while checks once even when timeout_ms is 0 or less.
  do {
    if (!windows_titled(d.dpy, title).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool describe(const std::string& title, WindowInfo& info) {
  Display_ d;
  if (d.dpy == nullptr) return false;
  const auto found = windows_titled(d.dpy, title);
  if (found.empty()) return false;
  // Only the first match in walk order is described.
  const Window w = found.front();
  XWindowAttributes attrs{};
  XGetWindowAttributes(d.dpy, w, &attrs);
  Window child;
  // The window's origin in root coordinates; under a frame this is the client area, not the frame.
  XTranslateCoordinates(d.dpy, w, DefaultRootWindow(d.dpy), 0, 0, &info.x, &info.y, &child);
  info.screen_width = DisplayWidth(d.dpy, DefaultScreen(d.dpy));
  info.screen_height = DisplayHeight(d.dpy, DefaultScreen(d.dpy));
  info.width = attrs.width;
  info.height = attrs.height;
  // Kept when the property is absent or not one 32-bit item.
  info.opacity = 1.0;
  Atom type;
  int format;
  unsigned long items, rest;
  unsigned char* data = nullptr;
  const Atom opacity = XInternAtom(d.dpy, "_NET_WM_WINDOW_OPACITY", False);
  // Asks for one CARDINAL item; 0xFFFFFFFF gives 1.0 and 0x80000000 about 0.5.
  if (XGetWindowProperty(d.dpy, w, opacity, 0, 1, False, XA_CARDINAL, &type, &format, &items, &rest, &data) ==
          Success &&
      data != nullptr) {
    // Format-32 items come as longs, sign-extended.
    if (items == 1 && format == 32)
      info.opacity = static_cast<double>(*reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul) / 0xFFFFFFFFu;
    XFree(data);
  }
  return true;
}

bool request_close(const std::string& title) {
  Display_ d;
  if (d.dpy == nullptr) return false;
  const auto found = windows_titled(d.dpy, title);
  // False for only_if_exists creates the atoms when missing.
  const Atom protocols = XInternAtom(d.dpy, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(d.dpy, "WM_DELETE_WINDOW", False);
  for (Window w : found) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    // The protocol atom goes in l[0] and a timestamp in l[1].
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask, the event goes to the client that created the window.
    XSendEvent(d.dpy, w, False, NoEventMask, &event);
  }
  XFlush(d.dpy);
  // True when a window was found, even if its client ignores the request.
  return !found.empty();
}

}  // namespace testing::window_probe
