/*
 * Records the key, button and motion events that reach a screen-sized window on an X display, and
 * queries the server's keyboard and pointer state. open() connects, creates and maps the window
 * and takes the focus. read_pending() moves the events Xlib holds into events_. wait_for,
 * next_input_event and take_input_events_until_quiet each repeat read_pending then wait_readable
 * until their condition holds or the deadline passes. next_input_ is a cursor into events_ that
 * only next_input_event moves, and both are reset only by open(). Every query needs a successful
 * open() first, and close() resets display_ and window_ so that a second call does nothing.
 */
#include "support/x_event_window_linux.h"

#include <X11/Xlib.h>
#include <poll.h>

// The header keeps its button bits free of the X headers, so this check ties them to Xlib's masks
// at compile time; pointer_buttons() returns the raw mask bits, so any mismatch would break
// comparisons against kLeftButton and the rest.
static_assert(vn::test::XEventWindow::kLeftButton == Button1Mask && vn::test::XEventWindow::kMiddleButton == Button2Mask &&
              vn::test::XEventWindow::kRightButton == Button3Mask);

namespace vn::test {
namespace {

// display_ is kept as void* so the header needs no Xlib include; this cast recovers the Display*
// it was set from in open().
Display* as_display(void* display) { return static_cast<Display*>(display); }

}  // namespace

XEventWindow::~XEventWindow() { close(); }

void XEventWindow::close() {
  // A null display_ means nothing is held, so close() after close() or after a failed open()
  // returns here.
  if (display_ == nullptr) return;
  Display* display = as_display(display_);
  // The window goes first because XDestroyWindow needs the connection still open; a window_ of 0
  // means none was created.
  if (window_ != 0) XDestroyWindow(display, window_);
  XCloseDisplay(display);
  display_ = nullptr;
  window_ = 0;
}

bool XEventWindow::open(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return false;
  display_ = display;
  // The record and the next_input_event cursor are reset together, so the cursor never points past
  // the end of a cleared vector.
  events_.clear();
  next_input_ = 0;
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  // override_redirect keeps a window manager from moving or decorating the window; the event mask
  // selects exactly the kinds read_pending records.
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  attributes.background_pixel = BlackPixel(display, screen);
  // A child of the root at 0,0 and the screen's full size, so every pointer position on the screen
  // lies over it.
  window_ = XCreateWindow(display, RootWindow(display, screen), 0, 0, DisplayWidth(display, screen),
                          DisplayHeight(display, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWEventMask | CWBackPixel, &attributes);
  XMapRaised(display, window_);
  // The first sync makes sure the map is done before the focus change, because XSetInputFocus on a
  // window that is not yet viewable fails with BadMatch; the second makes sure the focus is in
  // place before open() returns.
  XSync(display, False);
  XSetInputFocus(display, window_, RevertToParent, CurrentTime);
  XSync(display, False);
  return true;
}

void XEventWindow::read_pending() {
  Display* display = as_display(display_);
  // XPending does not block and reports 0 once Xlib holds nothing more, so read_pending returns as
  // soon as the backlog is drained.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case KeyPress:
      case KeyRelease:
        // Key events keep the keycode as detail and root-relative coordinates, which match window
        // coordinates because the window sits at 0,0.
        events_.push_back({event.type == KeyPress ? Kind::key_press : Kind::key_release, event.xkey.keycode,
                           event.xkey.x_root, event.xkey.y_root});
        break;
      case ButtonPress:
      case ButtonRelease:
        events_.push_back({event.type == ButtonPress ? Kind::button_press : Kind::button_release,
                           event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root});
        break;
      case MotionNotify:
        // Motion has no detail and is stored as 0, so count(Kind::motion, 0) counts every motion
        // event.
        events_.push_back({Kind::motion, 0, event.xmotion.x_root, event.xmotion.y_root});
        break;
      default:
        break;
    }
  }
}

bool XEventWindow::wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                            std::chrono::milliseconds timeout) {
  // One deadline covers the whole wait, so wakeups that leave done false do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    read_pending();
    // done is checked after each drain, including before the first wait, so a condition that
    // already holds returns true at once; it sees every event since open(), not only new ones.
    if (done(events_)) return true;
    if (!wait_readable(deadline)) return false;
  }
}

bool XEventWindow::wait_readable(std::chrono::steady_clock::time_point deadline) const {
  // Rounding up means a leftover 0.3 ms becomes a 1 ms poll instead of 0, so a timeout is not
  // reported while time remains.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd readable{ConnectionNumber(as_display(display_)), POLLIN, 0};
  // The poll result is not checked: the method returns true whether data arrived or the poll timed
  // out, and the caller drains again and finds the deadline gone on its next call.
  poll(&readable, 1, static_cast<int>(left.count()));
  return true;
}

std::optional<XEventWindow::Event> XEventWindow::next_input_event(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    read_pending();
    // The cursor also moves past motion events, so they are skipped for good and each key or
    // button event is returned once.
    while (next_input_ < events_.size()) {
      const Event& event = events_[next_input_++];
      if (event.kind != Kind::motion) return event;
    }
    if (!wait_readable(deadline)) return std::nullopt;
  }
}

std::vector<XEventWindow::Event> XEventWindow::take_input_events_until_quiet(std::chrono::milliseconds quiet) {
  std::vector<Event> taken;
  while (auto event = next_input_event(quiet)) taken.push_back(*event);
  return taken;
}

size_t XEventWindow::count(Kind kind, unsigned detail) const {
  size_t n = 0;
  // This counts over all recorded events, no matter where next_input_ stands.
  for (const Event& event : events_) n += event.kind == kind && event.detail == detail ? 1 : 0;
  return n;
}

unsigned XEventWindow::keycode(unsigned long keysym) const {
  return XKeysymToKeycode(as_display(display_), keysym);
}

void XEventWindow::pointer(int* x, int* y) const {
  Display* display = as_display(display_);
  Window root = 0, child = 0;
  int win_x = 0, win_y = 0;
  unsigned mask = 0;
  // Only x and y, the root coordinates, are kept; the other outputs are required by XQueryPointer
  // and then dropped.
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, x, y, &win_x, &win_y, &mask);
}

void XEventWindow::warp_pointer(int x, int y) const {
  Display* display = as_display(display_);
  // A source window of None makes the move unconditional, to absolute root coordinates; the sync
  // makes sure the server has moved the pointer before a following pointer() call or event wait.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
  XSync(display, False);
}

unsigned XEventWindow::pointer_buttons() const {
  Display* display = as_display(display_);
  Window root = 0, child = 0;
  int x = 0, y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &win_x, &win_y, &mask);
  // The state mask also carries modifier bits such as Shift and Control; only the five button bits
  // are kept.
  return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

std::vector<unsigned> XEventWindow::keys_down() const {
  char keys[32];
  // XQueryKeymap fills 32 bytes, one bit per keycode, with keycode c at bit c % 8 of byte c / 8;
  // keycode 38, for example, is bit 6 of byte 4.
  XQueryKeymap(as_display(display_), keys);
  std::vector<unsigned> down;
  for (unsigned code = 0; code < 256; ++code) {
    if ((keys[code / 8] >> (code % 8)) & 1) down.push_back(code);
  }
  return down;
}

bool XEventWindow::key_is_down(unsigned keycode) const {
  char keys[32] = {};
  XQueryKeymap(as_display(display_), keys);
  // A keycode of 256 or above yields false, and the && stops it before the array is indexed.
  return keycode < 256 && ((keys[keycode / 8] >> (keycode % 8)) & 1) != 0;
}

}  // namespace vn::test
