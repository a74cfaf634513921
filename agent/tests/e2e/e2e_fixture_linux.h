#pragma once

// The agent, the reference launcher and the screen painter as real processes
// on a private Xvfb display; the base of the end-to-end tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/installed_exe.h"
#include "support/tcp_test_client.h"
#include "support/temp_dir.h"
#include "support/xvfb_linux.h"

namespace vn {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr uint32_t kWidth = 320;
inline constexpr uint32_t kHeight = 240;
inline const std::string kToken = "e2e-token";

// The agent a fixture runs: a built executable and what starts it (nothing
// for the Linux agent, Wine for agent.exe), and more "NAME=value" for it.
struct AgentUnderTest {
  fs::path exe;
  std::vector<std::string> runner;
  std::vector<std::string> env;
};

class SessionEndToEnd : public testing::Test {
 protected:
  SessionEndToEnd() : SessionEndToEnd(AgentUnderTest{VN_AGENT_EXE, {}, {}}) {}
  explicit SessionEndToEnd(const AgentUnderTest& agent) : agent_env_(agent.env), agent_{agent.exe, agent.runner} {}

  void SetUp() override {
    test::XvfbOptions options;
    options.width = kWidth;
    options.height = kHeight;
    if (!xvfb_.start(options)) GTEST_SKIP() << "Xvfb is not available";
    display_env_ = "DISPLAY=" + xvfb_.display_name();
    port_base_ = static_cast<uint16_t>(test::free_tcp_port() - 3);
  }

  void TearDown() override {
    painter_.reset();
    xvfb_.stop();
  }

  // Paints the display: a flat colour ("RRGGBB") or, when empty, moving bars.
  void paint(const std::string& fill) {
    if (fill.empty()) return paint_with({"--fps", "30"});
    paint_with({"--fill", fill, "--fps", "10"});
  }
  // The painter with exactly `args`.
  void paint_with(const std::vector<std::string>& args) {
    painter_ = std::make_unique<test::ChildProcess>(VN_PAINTER_EXE, args, work_.path().string(),
                                                    std::vector<std::string>{display_env_});
    ASSERT_TRUE(painter_->started());
    std::this_thread::sleep_for(200ms);  // the first picture is on the screen
  }

  std::unique_ptr<test::ChildProcess> start_agent(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"--width",     std::to_string(kWidth), "--height",       std::to_string(kHeight),
                                  "--fps",       "30",                   "--bitrate",      "1500000",
                                  "--port-base", std::to_string(port_base_), "--session-token", kToken};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> env{display_env_};
    env.insert(env.end(), agent_env_.begin(), agent_env_.end());
    return agent_.start(args, env);
  }

  struct LauncherRun {
    test::ProcessResult process;
    nlohmann::json summary;
  };

  std::vector<std::string> launcher_args(const std::vector<std::string>& extra) const {
    std::vector<std::string> args{"--host", "127.0.0.1", "--port-base", std::to_string(port_base_),
                                  "--connect-timeout", "30"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // A launcher left running, e.g. to be killed.
  std::unique_ptr<test::ChildProcess> start_launcher(const std::vector<std::string>& extra) {
    return std::make_unique<test::ChildProcess>(VN_LAUNCHER_EXE, launcher_args(extra), work_.path().string());
  }

  LauncherRun run_launcher(const std::vector<std::string>& extra) { return run_launcher_with(launcher_args(extra)); }

  // The launcher with exactly `args` (plus its summary file), to the end.
  LauncherRun run_launcher_with(std::vector<std::string> args) {
    const fs::path summary = work_.path() / "summary.json";
    fs::remove(summary);
    args.insert(args.end(), {"--summary-json", summary.string()});
    LauncherRun run;
    run.process = test::run_process(VN_LAUNCHER_EXE, args, work_.path().string());
    std::ifstream in(summary);
    if (in) run.summary = nlohmann::json::parse(in, nullptr, false);
    return run;
  }

  // The launcher decoded frames of the display's size whose last picture is
  // `rgb` (0xRRGGBB): colour conversion and compression leave a few levels,
  // the cursor a few more.
  static void expect_decoded_picture(const LauncherRun& launcher, uint32_t rgb) {
    EXPECT_EQ(launcher.process.exit_code, 0) << launcher.process.std_out;
    ASSERT_TRUE(launcher.summary.is_object()) << launcher.process.std_out;
    EXPECT_GT(launcher.summary.value("frames_decoded", 0), 10) << launcher.process.std_out;
    EXPECT_EQ(launcher.summary.value("picture_width", 0), static_cast<int>(kWidth));
    EXPECT_EQ(launcher.summary.value("picture_height", 0), static_cast<int>(kHeight));
    const std::vector<double> picture = launcher.summary.value("last_picture_rgb", std::vector<double>{});
    ASSERT_EQ(picture.size(), 3u) << launcher.process.std_out;
    EXPECT_NEAR(picture[0], (rgb >> 16) & 0xFF, 10);
    EXPECT_NEAR(picture[1], (rgb >> 8) & 0xFF, 10);
    EXPECT_NEAR(picture[2], rgb & 0xFF, 10);
    EXPECT_EQ(launcher.summary.value("violations", -1), 0);
  }

  // An input script for the launcher's --input-script.
  fs::path write_script(const std::string& text) const {
    const fs::path path = work_.path() / "input.txt";
    std::ofstream(path) << text;
    return path;
  }

  // The agent's exit, within a guard that only catches hangs.
  static std::optional<test::ProcessResult> agent_exit(test::ChildProcess& agent) { return agent.wait_for(30s); }

  bool agent_logged(const std::string& level, const std::string& message) const {
    return test::has_log_line(agent_.log(), level, message);
  }

  test::XvfbServer xvfb_;
  std::string display_env_;
  std::vector<std::string> agent_env_;  // more "NAME=value" for the agent (a sound server, say)
  uint16_t port_base_ = 0;
  test::TempDir work_;
  test::InstalledExe agent_;
  std::unique_ptr<test::ChildProcess> painter_;
};

}  // namespace vn
