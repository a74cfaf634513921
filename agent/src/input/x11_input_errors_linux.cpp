#include "input/x11_input_errors_linux.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/base/log_limit.h"

namespace vn {
namespace {

// Xlib calls the handlers on whichever thread reads the failing reply.
std::mutex g_input_displays_mutex;
std::vector<Display*> g_input_displays;
std::atomic<uint64_t> g_input_x_errors{0};

XErrorHandler g_previous_error_handler = nullptr;
XIOErrorHandler g_previous_io_error_handler = nullptr;

bool is_input_display(Display* display) {
  std::lock_guard lock(g_input_displays_mutex);
  return std::find(g_input_displays.begin(), g_input_displays.end(), display) != g_input_displays.end();
}

int on_input_x_error(Display* display, XErrorEvent* event) {
  if (!is_input_display(display)) {
    return g_previous_error_handler != nullptr ? g_previous_error_handler(display, event) : 0;
  }
  if (log_occurrence(g_input_x_errors)) {
    char text[128] = {};
    // Local lookup in Xlib's error database; sends no request.
    XGetErrorText(display, event->error_code, text, sizeof(text));
    spdlog::warn("InputReceiver: X error {} ({}) on request {}.{}, serial {}", static_cast<int>(event->error_code),
                 text, static_cast<int>(event->request_code), static_cast<int>(event->minor_code), event->serial);
  }
  return 0;
}

// Returning is allowed since libX11 1.7: Xlib then calls the display's exit handler.
int on_input_x_io_error(Display* display) {
  if (!is_input_display(display) && g_previous_io_error_handler != nullptr) {
    return g_previous_io_error_handler(display);
  }
  return 0;
}

}  // namespace

void install_input_x11_error_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_previous_error_handler = XSetErrorHandler(on_input_x_error);
    g_previous_io_error_handler = XSetIOErrorHandler(on_input_x_io_error);
  });
}

void watch_input_display(Display* display) {
  std::lock_guard lock(g_input_displays_mutex);
  g_input_displays.push_back(display);
}

void forget_input_display(Display* display) {
  std::lock_guard lock(g_input_displays_mutex);
  std::erase(g_input_displays, display);
}

}  // namespace vn
