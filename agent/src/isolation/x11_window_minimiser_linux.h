#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "isolation/window_filter.h"

struct xcb_connection_t;

namespace vn::isolation {

// Minimises the other applications' top-level windows on an X display through
// the window manager's standard hints, and restores exactly those: the
// clients of the manager's client list (_NET_CLIENT_LIST) that the window
// filter takes, iconified the ICCCM way (WM_CHANGE_STATE to the root window),
// and mapped again at restore, which de-iconifies them. Docks and desktops
// (by their window type), toolbars, menus, utility, splash and notification
// windows, windows left off the taskbar, transient (owned) windows, untitled
// ones, windows minimised already and this process's own are left alone.
//
// Speaks XCB, whose errors come back per request: nothing here touches Xlib's
// process-wide error handlers, and a lost connection only makes the calls
// fail. One thread at a time.
class X11WindowMinimiser {
 public:
  X11WindowMinimiser() = default;
  ~X11WindowMinimiser() { close(); }
  X11WindowMinimiser(const X11WindowMinimiser&) = delete;
  X11WindowMinimiser& operator=(const X11WindowMinimiser&) = delete;

  // Connects to display `name` (null: $DISPLAY). False when it cannot.
  bool open(const char* name);
  void close();

  // True when a window manager that keeps the standard client list runs
  // (_NET_SUPPORTING_WM_CHECK names a live window and _NET_SUPPORTED lists
  // _NET_CLIENT_LIST).
  bool window_manager_supports_hints();

  // The facts the filter judges for `window`, or empty when it is gone.
  std::optional<WindowFacts> facts_of(uint32_t window);

  // Iconifies every client window the filter takes, in client-list order,
  // waits until the server has the requests, and remembers the windows.
  // Forgets what an earlier call minimised. The number of windows.
  size_t minimise_all();

  // Maps again each remembered window that still exists and forgets them all.
  // The number restored.
  size_t restore();

  const std::vector<uint32_t>& minimised() const { return minimised_; }

 private:
  uint32_t atom(const char* name);
  std::vector<uint32_t> property_values(uint32_t window, uint32_t property, uint32_t type);
  std::optional<std::string> property_text(uint32_t window, uint32_t property, uint32_t type);
  bool exists(uint32_t window);
  void sync();

  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  std::unordered_map<std::string, uint32_t> atoms_;  // name -> atom, this connection's
  std::vector<uint32_t> minimised_;
};

}  // namespace vn::isolation
