#pragma once

// Test windows on a private Xvfb display with a window manager that keeps the
// standard hints (openbox), for the isolation's Linux tests and the
// end-to-end tests of sessions with isolation.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "isolation/x11_window_minimiser_linux.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/xvfb_linux.h"

namespace vn::test {

using namespace std::chrono_literals;

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds guard = 10s) {
  const auto end = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Test windows on their own XCB connection, as another application's.
class TestWindows {
 public:
  explicit TestWindows(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~TestWindows() { xcb_disconnect(connection_); }

  struct Look {
    std::string title;
    const char* type = nullptr;  // a _NET_WM_WINDOW_TYPE_* name
    uint32_t transient_for = 0;
    bool own_pid = false;
  };

  uint32_t create(const Look& look) {
    const uint32_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, 10, 10, 120, 80, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    if (!look.title.empty()) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(look.title.size()), look.title.data());
    }
    static const char kClass[] = "vntest\0VnTest";
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof(kClass), kClass);
    if (look.type != nullptr) {
      const uint32_t type = atom(look.type);
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                          &type);
    }
    if (look.transient_for != 0) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32,
                          1, &look.transient_for);
    }
    if (look.own_pid) {
      const uint32_t pid = static_cast<uint32_t>(getpid());
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                          &pid);
    }
    xcb_map_window(connection_, window);
    xcb_flush(connection_);
    return window;
  }

  void destroy(uint32_t window) {
    xcb_destroy_window(connection_, window);
    xcb_flush(connection_);
  }

  // Iconifies `window` as its application would.
  void iconify(uint32_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_CHANGE_STATE");
    message.data.data32[0] = 3;
    xcb_send_event(connection_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
  }

 private:
  uint32_t atom(const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : 0;
  }

  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
};

// openbox on a display, started for a test: its standard hints announced and
// its event loop running. Stopped with the object.
class WindowManagerProcess {
 public:
  // False, with the reason in `error`, when openbox is missing or never
  // managed a probe window.
  bool start(const std::string& display, const std::filesystem::path& home, std::string& error) {
    if (access("/usr/bin/openbox", X_OK) != 0) {
      error = "openbox is not installed (scripts/install-deps.sh)";
      return false;
    }
    isolation::X11WindowMinimiser observer;
    if (!observer.open(display.c_str())) {
      error = "cannot open " + display;
      return false;
    }
    process_ = std::make_unique<ChildProcess>("/usr/bin/openbox", std::vector<std::string>{"--sm-disable"},
                                              home.string(),
                                              std::vector<std::string>{"DISPLAY=" + display, "HOME=" + home.string()});
    if (!eventually([&] { return observer.window_manager_supports_hints(); })) {
      error = "openbox did not announce the standard hints";
      return false;
    }
    // openbox announces the hints before its event loop runs, and a window
    // mapped in between can stay unmanaged: wait until a probe window is managed.
    TestWindows probe(display);
    for (int attempt = 0; attempt < 20; ++attempt) {
      const uint32_t window = probe.create({"probe"});
      const bool managed = eventually(
          [&] {
            const auto facts = observer.facts_of(window);
            return facts && facts->visible;
          },
          500ms);
      probe.destroy(window);
      if (managed) return true;
    }
    error = "openbox did not manage a window";
    return false;
  }
  void stop() { process_.reset(); }

 private:
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace vn::test
