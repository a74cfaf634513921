#include <windows.h>

#include <atomic>

#include "core/base/console_events_win.h"
#include "core/base/run_flag.h"

namespace vn {
namespace {

std::atomic<DWORD> g_close_wait_ms{4500};

// Manual-reset, made on first use (install_stop_signal_handler) and never
// closed: a handler thread may still wait on it while the process exits.
HANDLE exiting_event() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

}  // namespace

BOOL WINAPI on_console_event(DWORD event) {
  request_agent_stop();
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Windows runs this on a thread of its own and ends the process when it
      // returns: give the main thread its teardown first.
      if (exiting_event() != nullptr) WaitForSingleObject(exiting_event(), g_close_wait_ms.load());
      break;
    default:  // Ctrl+C, Ctrl+Break: the main thread stops on its own.
      break;
  }
  return TRUE;
}

void set_console_close_wait_for_tests(DWORD close_wait_ms) { g_close_wait_ms.store(close_wait_ms); }

void install_stop_signal_handler() {
  exiting_event();
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void notify_agent_exiting() {
  if (exiting_event() != nullptr) SetEvent(exiting_event());
}

}  // namespace vn
