// The launcher's keyboard and mouse on the agent's desktop: a script played by
// the reference launcher reaches a window on the agent's Xvfb display, and a
// launcher killed with a key and a button held leaves neither held.
#include <signal.h>

#include <algorithm>

#include "e2e/e2e_fixture_linux.h"
#include "support/x_event_window_linux.h"

namespace vn {
namespace {

using Events = std::vector<test::XEventWindow::Event>;
using Kind = test::XEventWindow::Kind;

class InputEndToEnd : public SessionEndToEnd {
 protected:
  void SetUp() override {
    SessionEndToEnd::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(window_.open(xvfb_.display_name()));
    window_.warp_pointer(100, 100);
  }

  void TearDown() override {
    window_.close();
    SessionEndToEnd::TearDown();
  }

  test::XEventWindow window_;
};

TEST_F(InputEndToEnd, AScriptFromTheLauncherReachesTheDesktop) {
  const fs::path script = write_script(
      "# one of each\n"
      "move 30 20\n"
      "button left down\n"
      "button left up\n"
      "key 0x41 down\n"
      "key 0x41 up\n"
      "type b1\n"
      "wheel 120\n");
  auto agent = start_agent();
  const LauncherRun launcher =
      run_launcher({"--token", kToken, "--duration", "3", "--input-script", script.string()});
  EXPECT_EQ(launcher.process.exit_code, 0) << launcher.process.std_out;
  EXPECT_EQ(launcher.summary.value("input_records_sent", 0), 10) << launcher.process.std_out;

  const unsigned key_a = window_.keycode('a');
  const unsigned key_b = window_.keycode('b');
  const unsigned key_1 = window_.keycode('1');
  const bool all_seen = window_.wait_for(
      [&](const Events&) {
        return window_.count(Kind::button_release, 1) == 1 && window_.count(Kind::key_release, key_a) == 1 &&
               window_.count(Kind::key_release, key_b) == 1 && window_.count(Kind::key_release, key_1) == 1 &&
               window_.count(Kind::button_press, 4) == 1;
      },
      10s);
  EXPECT_TRUE(all_seen) << agent_.log();
  EXPECT_EQ(window_.count(Kind::button_press, 1), 1u);
  EXPECT_EQ(window_.count(Kind::key_press, key_a), 1u);
  int x = 0, y = 0;
  window_.pointer(&x, &y);
  EXPECT_EQ(x, 130);
  EXPECT_EQ(y, 120);

  const auto exit = agent_exit(*agent);
  ASSERT_TRUE(exit.has_value()) << agent_.log();
  EXPECT_EQ(exit->exit_code, 0);
  EXPECT_TRUE(agent_logged("info", "InputReceiver: stopped (10 received, 10 applied)")) << agent_.log();
  EXPECT_TRUE(window_.keys_down().empty());
}

TEST_F(InputEndToEnd, ALauncherKilledWithAKeyAndAButtonHeldLeavesNeitherHeld) {
  const fs::path script = write_script(
      "key 0x41 down\n"
      "button right down\n"
      "wait 60000\n");
  auto agent = start_agent();
  auto launcher = start_launcher({"--token", kToken, "--duration", "60", "--input-script", script.string()});
  const unsigned key_a = window_.keycode('a');
  const bool held = window_.wait_for(
      [&](const Events&) { return window_.count(Kind::key_press, key_a) == 1 && window_.count(Kind::button_press, 3) == 1; }, 20s);
  ASSERT_TRUE(held) << agent_.log();
  EXPECT_EQ(window_.keys_down(), std::vector<unsigned>{key_a});
  EXPECT_EQ(window_.pointer_buttons(), test::XEventWindow::kRightButton);

  ::kill(static_cast<pid_t>(launcher->pid()), SIGKILL);
  const auto exit = agent_exit(*agent);
  ASSERT_TRUE(exit.has_value()) << agent_.log();
  EXPECT_TRUE(agent_logged("info", "Launcher disconnected — ending session")) << agent_.log();
  EXPECT_TRUE(agent_logged("info", "InputReceiver: released 1 tracked pressed keys")) << agent_.log();
  EXPECT_TRUE(agent_logged("info", "InputReceiver: stopped (2 received, 2 applied)")) << agent_.log();
  EXPECT_TRUE(window_.keys_down().empty());
  EXPECT_EQ(window_.pointer_buttons(), 0u);
  EXPECT_TRUE(window_.wait_for([&](const Events&) { return window_.count(Kind::key_release, key_a) == 1; }, 5s));
}

}  // namespace
}  // namespace vn
