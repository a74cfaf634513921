#pragma once

#include <windows.h>

#include <functional>

#include "isolation/message_thread_win.h"
#include "isolation/tray_menu.h"

namespace vn::isolation {

// The notification-area icon ("Vantor Agent") on a thread of its own, with a
// hidden window of class "VN_AgentTrayWindow" titled "VN Agent Tray" that
// receives its callback message (1025). A left or right click opens the menu
// that build_tray_menu() makes of `state()`; a chosen item goes to `command`
// on the tray thread.
class TrayIcon {
 public:
  static constexpr UINT kCallbackMessage = 1025;

  // Starts the thread; it logs whether the icon was made.
  void start(std::function<TrayMenuState()> state, std::function<void(uint32_t command)> command);
  // Removes the icon and ends the thread, waiting up to `wait_ms`.
  bool stop(DWORD wait_ms) { return thread_.stop(wait_ms); }
  bool running() const { return thread_.running(); }

  // The tray window while the thread runs (tests send it messages), or null.
  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run();
  void show_menu();

  MessageThread thread_;
  std::function<TrayMenuState()> state_;
  std::function<void(uint32_t)> command_;
  HWND window_ = nullptr;
};

}  // namespace vn::isolation
