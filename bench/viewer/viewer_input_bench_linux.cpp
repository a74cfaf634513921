// The input round trip through the viewer on one host: a key pressed on the
// viewer's display (XTest on Xvfb B) until the agent's injection reaches a
// window on the streamed display (Xvfb A). That is the viewer's event
// handling, the sealed record on UDP, the agent's receipt and its XTest
// injection, and both X servers. Prints p50, p99 and the mean over presses
// and releases.
//
//   vn_viewer_input_bench [presses]      (default 200)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "support/process.h"
#include "support/tcp_test_client.h"
#include "support/x_event_window_linux.h"
#include "support/xvfb_linux.h"

namespace {

using namespace std::chrono_literals;
using vn::test::XEventWindow;

constexpr const char* kToken = "bench-token";

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The viewer's window on `display`, focused; empty when it did not appear.
std::string focus_window_of(long pid, const std::string& display) {
  const auto xdotool = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all{"DISPLAY=" + display, "xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    return vn::test::run_process("/usr/bin/env", all, ".").std_out;
  };
  std::string window;
  for (int i = 0; i < 200 && window.empty(); ++i) {
    window = first_line(xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}));
    if (window.empty()) std::this_thread::sleep_for(100ms);
  }
  if (!window.empty()) xdotool({"windowfocus", "--sync", window});
  return window;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * double(values.size())))];
}

int run(int presses) {
  vn::test::XvfbServer streamed, viewer_display;
  vn::test::XvfbOptions small;
  small.width = 320;
  small.height = 240;
  if (!streamed.start(small) || !viewer_display.start()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  XEventWindow target;  // on A, focused: where the agent injects
  if (!target.open(streamed.display_name())) return 1;

  const auto port_base = static_cast<uint16_t>(vn::test::free_tcp_port() - 3);
  const std::string ports = std::to_string(port_base);
  vn::test::ChildProcess agent(VN_AGENT_EXE,
                               {"--width", "320", "--height", "240", "--fps", "30", "--bitrate", "1500000",
                                "--port-base", ports, "--session-token", kToken},
                               ".", {"DISPLAY=" + streamed.display_name(), "PULSE_SERVER=unix:/nonexistent"});
  vn::test::ChildProcess viewer(VN_VIEWER_EXE,
                                {"--host", "127.0.0.1", "--port-base", ports, "--token", kToken, "--connect-timeout",
                                 "30", "--no-audio", "--duration", "600"},
                                ".",
                                {"DISPLAY=" + viewer_display.display_name(), "SDL_RENDER_DRIVER=software",
                                 "SDL_FRAMEBUFFER_ACCELERATION=0"});
  if (!agent.started() || !viewer.started() || focus_window_of(viewer.pid(), viewer_display.display_name()).empty()) {
    std::fprintf(stderr, "the agent or the viewer did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(2s);  // the session is up and streaming

  Display* b = XOpenDisplay(viewer_display.display_name().c_str());
  if (b == nullptr) return 1;
  const KeyCode key_on_b = XKeysymToKeycode(b, XK_a);
  const unsigned key_on_a = target.keycode(XK_a);

  std::vector<double> round_trips_ms;
  int lost = 0;
  for (int i = 0; i < presses * 2; ++i) {
    const bool press = i % 2 == 0;
    const uint64_t sent = vn::now_us();
    XTestFakeKeyEvent(b, key_on_b, press ? True : False, CurrentTime);
    XFlush(b);
    const auto want = press ? XEventWindow::Kind::key_press : XEventWindow::Kind::key_release;
    std::optional<XEventWindow::Event> event;
    while ((event = target.next_input_event(1s)) && !(event->kind == want && event->detail == key_on_a)) {
    }
    if (!event) {
      ++lost;
      continue;
    }
    round_trips_ms.push_back(double(vn::now_us() - sent) / 1000.0);
    std::this_thread::sleep_for(5ms);
  }
  XCloseDisplay(b);
  viewer.interrupt();
  viewer.wait_for(30s);
  agent.wait_for(30s);
  target.close();
  if (round_trips_ms.empty()) {
    std::fprintf(stderr, "no key reached the streamed display\n");
    return 1;
  }
  double sum = 0;
  for (double v : round_trips_ms) sum += v;
  std::printf("viewer key to injected event, %zu events (%d lost): p50 %.2f ms, p99 %.2f ms, mean %.2f ms\n",
              round_trips_ms.size(), lost, percentile(round_trips_ms, 0.5), percentile(round_trips_ms, 0.99),
              sum / double(round_trips_ms.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vn::init_clock();
  const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  return run(presses);
}
