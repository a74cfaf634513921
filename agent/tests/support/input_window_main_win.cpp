// input_window.exe OUTPUT SECONDS: a window over the whole primary screen that
// takes the foreground and writes what input reaches it (and what becomes of
// it) to OUTPUT, a line per message, for end-to-end tests that inject or
// isolate from another process:
//
//   ready                      the window has the foreground and the focus
//   key down|up VK SCAN EXT    WM_(SYS)KEYDOWN/UP: virtual key and scan code in
//                              hex, EXT 1 for an extended key
//   button left|right|middle down|up
//   wheel DELTA
//   minimized | restored     the window was minimised or restored (WM_SIZE)
//   done                       Escape went up, or SECONDS passed
//
// Each line is flushed as written. Exit code 0, or 1 when the window could
// not be made.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/input_window_win.h"

namespace {

using vn::test::InputMessage;

std::string describe(const InputMessage& message) {
  char line[96];
  switch (message.id) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      std::snprintf(line, sizeof(line), "key %s 0x%02X 0x%02X %d", vn::test::is_down_message(message.id) ? "down" : "up",
                    static_cast<unsigned>(message.wparam), vn::test::scan_code_of(message),
                    vn::test::is_extended(message) ? 1 : 0);
      return line;
    case WM_LBUTTONDOWN: return "button left down";
    case WM_LBUTTONUP: return "button left up";
    case WM_RBUTTONDOWN: return "button right down";
    case WM_RBUTTONUP: return "button right up";
    case WM_MBUTTONDOWN: return "button middle down";
    case WM_MBUTTONUP: return "button middle up";
    case WM_MOUSEWHEEL:
      std::snprintf(line, sizeof(line), "wheel %d", GET_WHEEL_DELTA_WPARAM(message.wparam));
      return line;
    case WM_SIZE:
      if (message.wparam == SIZE_MINIMIZED) return "minimized";
      if (message.wparam == SIZE_RESTORED) return "restored";
      return {};
    default: return {};  // moves: too many to be of use
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: input_window OUTPUT SECONDS\n");
    return 2;
  }
  FILE* out = std::fopen(argv[1], "wb");  // "\n" line ends, as on Linux
  if (out == nullptr) return 1;
  const DWORD seconds = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));

  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  vn::test::InputWindow window(screen);
  if (!window.ok()) return 1;
  window.prepare();
  std::fprintf(out, "%s\n", window.focused() ? "ready" : "ready (no focus)");
  std::fflush(out);

  size_t written = 0;
  bool escaped = false;
  window.pump_for(seconds * 1000, [&] {
    for (; written < window.messages().size(); ++written) {
      const InputMessage& message = window.messages()[written];
      const std::string line = describe(message);
      if (line.empty()) continue;
      std::fprintf(out, "%s\n", line.c_str());
      std::fflush(out);
      if (message.id == WM_KEYUP && message.wparam == VK_ESCAPE) escaped = true;
    }
    return escaped;
  });
  std::fprintf(out, "done\n");
  std::fclose(out);
  return 0;
}
