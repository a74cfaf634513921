#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vn::test {

// A window on an X display that covers the screen, holds the input focus and
// records the key, button and motion events it receives: the desktop's side
// of the input tests. Also reads the display's keyboard and pointer state.
class XEventWindow {
 public:
  // Kept free of the X headers, whose macros clash with the test framework's.
  enum class Kind { key_press, key_release, button_press, button_release, motion };
  struct Event {
    Kind kind;
    unsigned detail;  // keycode, or button number (1 left, 2 middle, 3 right, 4/5 wheel)
    int root_x;
    int root_y;
  };
  // The pointer_buttons() bits.
  static constexpr unsigned kLeftButton = 1u << 8;
  static constexpr unsigned kMiddleButton = 1u << 9;
  static constexpr unsigned kRightButton = 1u << 10;

  XEventWindow() = default;
  ~XEventWindow();
  XEventWindow(const XEventWindow&) = delete;
  XEventWindow& operator=(const XEventWindow&) = delete;

  // Opens `display` (":N"), maps the window over the whole screen and gives it
  // the focus. False when the display cannot be opened.
  bool open(const std::string& display);
  // Destroys the window and closes the connection; before the server goes
  // (Xlib ends the process on a connection it finds broken). Harmless twice.
  void close();

  // Reads events until `done` holds for the events so far, or `timeout`.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& done, std::chrono::milliseconds timeout);
  const std::vector<Event>& events() const { return events_; }
  // How many events of `kind` with `detail` arrived so far.
  size_t count(Kind kind, unsigned detail) const;

  // The keycode of a KeySym in the running keyboard map (0 when none); for
  // letters and digits the KeySym is the lower-case ASCII code.
  unsigned keycode(unsigned long keysym) const;
  // The pointer's position on the root window.
  void pointer(int* x, int* y) const;
  void warp_pointer(int x, int y) const;
  // The pointer state's button bits (kLeftButton etc., 4/5 for the wheel).
  unsigned pointer_buttons() const;
  // The keycodes the server has down now.
  std::vector<unsigned> keys_down() const;

 private:
  void read_pending();

  void* display_ = nullptr;  // Display*
  unsigned long window_ = 0;
  std::vector<Event> events_;
};

}  // namespace vn::test
