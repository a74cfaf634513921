#pragma once

#include <windows.h>

namespace vn {

// The console control handler that install_stop_signal_handler() registers
// (exposed for tests). Every event asks the agent to stop. For CTRL_CLOSE_EVENT,
// CTRL_LOGOFF_EVENT and CTRL_SHUTDOWN_EVENT, after which Windows ends the
// process as soon as the handler returns, it waits until notify_agent_exiting()
// or `close_wait_ms` pass, so that the session's teardown (held keys released,
// the desktop restored, `session_ended` sent) runs first. Always TRUE: the
// event is handled.
BOOL WINAPI on_console_event(DWORD event);

// How long on_console_event() waits on a closing console, in milliseconds
// (4500 by default, under the 5 s Windows gives). Tests only.
void set_console_close_wait_for_tests(DWORD close_wait_ms);

}  // namespace vn
