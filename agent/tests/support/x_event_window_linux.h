#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vn::test {

// A window on an X display that covers the screen, holds the input focus and
// records the key, button and motion events it receives: the desktop's side
// of the input tests. Also reads the display's keyboard and pointer state, on
// a connection of its own.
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
  // the focus; the events recorded start empty. False when the display cannot
  // be opened.
  bool open(const std::string& display);
  // Destroys the window and closes the connection; before the server goes
  // (Xlib ends the process on a connection it finds broken). Harmless twice.
  void close();

  // Reads events until `done` holds for the events so far, or `timeout`.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& done, std::chrono::milliseconds timeout);
  // Every event so far, in the order they arrived.
  const std::vector<Event>& events() const { return events_; }
  // How many events of `kind` with `detail` arrived so far.
  size_t count(Kind kind, unsigned detail) const;

  // The input events (key and button; motion is passed over) one at a time,
  // in the order they arrived, each returned once. The read position is these
  // two functions' own: events() and count() still see every event.
  // The next one not yet returned, waiting up to `timeout` for it.
  std::optional<Event> next_input_event(std::chrono::milliseconds timeout);
  // The input events not yet returned and those that follow, until none
  // arrives for `quiet`.
  std::vector<Event> take_input_events_until_quiet(std::chrono::milliseconds quiet);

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
  bool key_is_down(unsigned keycode) const;

 private:
  // Appends the events the server has sent so far to events_.
  void read_pending();
  // Waits until the server sends more or `deadline` comes; false when the
  // deadline had already passed.
  bool wait_readable(std::chrono::steady_clock::time_point deadline) const;

  void* display_ = nullptr;  // Display*
  unsigned long window_ = 0;
  std::vector<Event> events_;
  size_t next_input_ = 0;  // where next_input_event() looks in events_
};

}  // namespace vn::test
