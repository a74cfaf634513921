#pragma once

#include <atomic>

namespace vn {

// The agent's run flag: cleared by SIGINT/SIGTERM, by the launcher's
// end_session and by a backend termination; every wait and loop checks it.
// Between sessions the session loop sets it again with rearm_running().
extern std::atomic<bool> g_running;

// Installs the handler of the platform's stop requests, which records the
// request and clears g_running (two lock-free stores, async-signal-safe):
// SIGINT and SIGTERM on Linux; on Windows the console's Ctrl+C, Ctrl+Break,
// close, log-off and shut-down events. Windows ends a process whose console
// closes once the handler returns, so for the last three the handler waits
// (up to 4.5 s of the 5 s Windows allows) until notify_agent_exiting().
void install_stop_signal_handler();

// Called once the agent has stopped and its log is flushed, just before main
// returns: lets a waiting console-close handler go. Harmless when no handler
// waits, and on Linux.
void notify_agent_exiting();

// Asks the agent to stop for good: what the signal handler does. Any thread.
void request_agent_stop();

// True once a stop was requested; never cleared.
bool agent_stop_requested();

// Sets g_running for the next session unless a stop was requested; a stop
// that arrives during the call still wins. Session loop only.
void rearm_running();

// Tests only: forgets a stop request and sets g_running.
void reset_run_flag_for_tests();

}  // namespace vn
