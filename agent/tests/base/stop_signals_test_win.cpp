// The console control handler: every event stops the agent; a closing console
// (or a log-off or shut-down) holds Windows off until the agent has exited.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/base/console_events_win.h"
#include "core/base/run_flag.h"

namespace vn {
namespace {

using namespace std::chrono_literals;

TEST(ConsoleEvents, EveryEventStopsTheAgentAndOnlyClosingWaitsForItsExit) {
  install_stop_signal_handler();
  for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
    SCOPED_TRACE(event);
    reset_run_flag_for_tests();
    EXPECT_TRUE(on_console_event(event));
    EXPECT_FALSE(g_running.load());
    EXPECT_TRUE(agent_stop_requested());
  }

  // Windows would end the process when the handler returns: it must wait for
  // the exit notice (bounded here by 20 s instead of 4.5 s, so that a slow
  // machine does not let it go early).
  reset_run_flag_for_tests();
  set_console_close_wait_for_tests(20'000);
  auto closing = std::async(std::launch::async, [] { return on_console_event(CTRL_CLOSE_EVENT); });
  EXPECT_EQ(closing.wait_for(300ms), std::future_status::timeout);
  EXPECT_FALSE(g_running.load());
  notify_agent_exiting();
  ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(closing.get());

  // Once the agent is exiting, a late shut-down event does not wait.
  EXPECT_TRUE(on_console_event(CTRL_SHUTDOWN_EVENT));
  reset_run_flag_for_tests();
}

}  // namespace
}  // namespace vn
