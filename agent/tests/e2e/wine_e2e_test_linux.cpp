// agent.exe under Wine streams whole sessions to the Linux launcher: standalone
// through the GDI capture (Wine has no desktop duplication) and without sound
// (no loopback device), through the test backend with a backend drop survived,
// and it stops cleanly on Ctrl+C. The launcher's input reaches a Windows
// window through SendInput, and a launcher that vanishes leaves nothing held.
#include <signal.h>

#include <regex>

#include "e2e/wine_e2e_fixture_linux.h"

namespace vn {
namespace {

// Before the tests run: the prefix is booted once for them all.
[[maybe_unused]] const WineEnvironment& kWine = WineEnvironment::get();

TEST_F(WineEndToEnd, TheDecodedPictureIsTheScreenAndEndSessionStopsTheAgent) {
  paint("3366CC");
  auto agent = start_agent();
  const fs::path png = work_.path() / "picture.png";
  const LauncherRun launcher = run_launcher({"--token", kToken, "--duration", "3", "--save-png", png.string()});
  expect_decoded_picture(launcher, 0x3366CC);
  EXPECT_TRUE(fs::exists(png));
  // Video only, and the log says why.
  EXPECT_EQ(launcher.summary.value("audio_packets", -1), 0) << launcher.process.std_out;

  const auto exit = agent_exit(*agent);
  ASSERT_TRUE(exit.has_value()) << agent_.log();
  EXPECT_EQ(exit->exit_code, 0);
  const std::string log = agent_.log();
  EXPECT_NE(log.find("- using GDI capture"), std::string::npos) << log;
  EXPECT_TRUE(agent_logged("info", "GDI capture initialized: 320x240 at (0, 0)")) << log;
  // No GPU driver under Wine: NVENC gets the capture's device but no runtime,
  // AMF no runtime, and the software encoder streams.
  EXPECT_TRUE(agent_logged("info", "NVENC initialize stage: load_nvenc_api")) << log;
  EXPECT_NE(log.find("NVENC runtime nvEncodeAPI64.dll not found (no NVIDIA driver?)"), std::string::npos) << log;
  EXPECT_TRUE(agent_logged("warning", "NVENC unavailable - trying AMD AMF")) << log;
  EXPECT_TRUE(agent_logged("error", "AmfEncoder: AMF runtime not found (no AMD driver?)")) << log;
  EXPECT_TRUE(agent_logged("warning", "AMF unavailable - falling back to software H.264")) << log;
  EXPECT_TRUE(agent_logged("info", "Agent session setup: encoder = OpenH264 (software)")) << log;
  EXPECT_TRUE(agent_logged("info", "SoftwareEncoder: OpenH264 ready, 320x240 @ 30 fps, 1500 kbps")) << log;
  EXPECT_TRUE(agent_logged("warning", "Audio pipeline not available")) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[error\] \[\d+\] WasapiCapture: )"))) << log;
  EXPECT_TRUE(agent_logged("info", "InputReceiver: injecting with SendInput")) << log;
  EXPECT_TRUE(agent_logged("info", "Client requested end_session")) << log;
  EXPECT_TRUE(agent_logged("info", "Session  ended cleanly")) << log;
  EXPECT_TRUE(agent_logged("info", "Agent stopped cleanly")) << log;
}

// Ctrl+C: Wine turns SIGINT into the console's Ctrl+C event.
TEST_F(WineEndToEnd, CtrlCWhileStreamingStopsTheAgentCleanly) {
  paint("");
  auto agent = start_agent();
  auto launcher = start_launcher({"--token", kToken, "--duration", "30", "--no-end-session"});
  ASSERT_TRUE(test::wait_until([&] { return agent_logged("info", "Video NAT traversal complete"); }, 60s))
      << agent_.log();
  agent->interrupt();
  const auto exit = agent_exit(*agent);
  ASSERT_TRUE(exit.has_value()) << agent_.log();
  EXPECT_EQ(exit->exit_code, 0);
  EXPECT_TRUE(agent_logged("info", "Session ending — cleaning up...")) << agent_.log();
  EXPECT_TRUE(agent_logged("info", "InputReceiver: stopped (0 received, 0 applied)")) << agent_.log();
  EXPECT_TRUE(agent_logged("info", "Agent stopped cleanly")) << agent_.log();
}

// A Windows window that records the input it gets (input_window.exe of the
// Windows build), over the whole display, with the foreground.
class WineInputEndToEnd : public WineEndToEnd {
 protected:
  void SetUp() override {
    WineEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const fs::path exe = windows_build() / "agent" / "tests" / "support" / "input_window.exe";
    ASSERT_TRUE(fs::exists(exe)) << exe;
    std::vector<std::string> env = WineEnvironment::get().prefix().environment(xvfb_.display_name());
    window_ = std::make_unique<test::ChildProcess>(WineEnvironment::get().prefix().wine(),
                                                   std::vector<std::string>{exe.string(), output_.string(), "60"},
                                                   work_.path().string(), env);
    ASSERT_TRUE(window_->started());
    ASSERT_TRUE(test::wait_until([&] { return !lines().empty(); }, 60s)) << "the input window did not open";
    ASSERT_EQ(lines().front(), "ready") << "the input window did not get the foreground";
  }
  void TearDown() override {
    window_.reset();
    WineEndToEnd::TearDown();
  }

  // What the window wrote so far, a line each.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::ifstream in(output_);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  bool wait_for_line(const std::string& line, std::chrono::milliseconds guard = 20s) const {
    return test::wait_until(
        [&] {
          const auto all = lines();
          return std::find(all.begin(), all.end(), line) != all.end();
        },
        guard);
  }

  fs::path output_ = work_.path() / "input-window.txt";
  std::unique_ptr<test::ChildProcess> window_;
};

TEST_F(WineInputEndToEnd, TheLaunchersScriptReachesAWindowThroughSendInput) {
  const fs::path script = write_script(
      "button left down\n"
      "button left up\n"
      "key 0x41 down\n"
      "key 0x41 up\n"
      "type b1\n"
      "wheel -120\n"
      "key 0x25 extended down\n"
      "key 0x25 extended up\n"
      "key 0x1B down\n"
      "key 0x1B up\n");
  auto agent = start_agent();
  const LauncherRun launcher =
      run_launcher({"--token", kToken, "--duration", "3", "--input-script", script.string()});
  EXPECT_EQ(launcher.process.exit_code, 0) << launcher.process.std_out;
  EXPECT_EQ(launcher.summary.value("input_records_sent", 0), 13) << launcher.process.std_out;
  ASSERT_TRUE(wait_for_line("done")) << agent_.log();

  // Scan codes and the extended flag as the launcher sent them.
  const std::vector<std::string> expected{"ready",
                                          "button left down",
                                          "button left up",
                                          "key down 0x41 0x1E 0",
                                          "key up 0x41 0x1E 0",
                                          "key down 0x42 0x30 0",
                                          "key up 0x42 0x30 0",
                                          "key down 0x31 0x02 0",
                                          "key up 0x31 0x02 0",
                                          "wheel -120",
                                          "key down 0x25 0x4B 1",
                                          "key up 0x25 0x4B 1",
                                          "key down 0x1B 0x01 0",
                                          "key up 0x1B 0x01 0",
                                          "done"};
  EXPECT_EQ(lines(), expected);
  ASSERT_TRUE(agent_exit(*agent).has_value()) << agent_.log();
  EXPECT_TRUE(agent_logged("info", "InputReceiver: stopped (13 received, 13 applied)")) << agent_.log();
}

TEST_F(WineInputEndToEnd, ALauncherKilledWithAKeyAndAButtonHeldLeavesNeitherHeld) {
  const fs::path script = write_script(
      "key 0x41 down\n"
      "button right down\n"
      "wait 60000\n");
  auto agent = start_agent();
  auto launcher = start_launcher({"--token", kToken, "--duration", "60", "--input-script", script.string()});
  ASSERT_TRUE(wait_for_line("button right down")) << agent_.log();

  ::kill(static_cast<pid_t>(launcher->pid()), SIGKILL);
  ASSERT_TRUE(agent_exit(*agent).has_value()) << agent_.log();
  EXPECT_TRUE(agent_logged("info", "Launcher disconnected — ending session")) << agent_.log();
  EXPECT_TRUE(agent_logged("info", "InputReceiver: stopped (2 received, 2 applied)")) << agent_.log();
  EXPECT_TRUE(wait_for_line("key up 0x41 0x1E 0")) << agent_.log();
  EXPECT_TRUE(wait_for_line("button right up")) << agent_.log();
}

// --hide-desktop and --launch-steam: the Windows window is minimised while the
// session streams and restored at its end; the stub Steam gets the game's URL.
TEST_F(WineInputEndToEnd, TheDesktopIsIsolatedWhileStreamingAndPutBack) {
  const fs::path steam_stub = windows_build() / "agent" / "tests" / "isolation" / "steam_stub.exe";
  ASSERT_TRUE(fs::exists(steam_stub)) << steam_stub;
  const fs::path steam_report = work_.path() / "steam-args.txt";
  agent_env_.push_back("VN_STEAM_STUB_OUT=" + steam_report.string());
  auto agent = start_agent({"--hide-desktop", "--launch-steam", "--steam-path", steam_stub.string(), "--steam-app-id",
                            "570"});
  auto launcher = start_launcher({"--token", kToken, "--duration", "4"});
  ASSERT_TRUE(wait_for_line("minimized", 60s)) << agent_.log();
  ASSERT_TRUE(agent_exit(*agent).has_value()) << agent_.log();
  EXPECT_TRUE(wait_for_line("restored")) << agent_.log();
  const std::string log = agent_.log();
  for (const char* line : {"SessionIsolation: desktop shell hidden", "SessionIsolation: minimized 1 application windows",
                           "SessionIsolation: low-level keyboard hook installed (Windows key blocked)",
                           "SessionIsolation: tray icon destroyed", "SessionIsolation: keyboard hook removed",
                           "SessionIsolation: restored 1 windows", "SessionIsolation: desktop shell restored"}) {
    EXPECT_TRUE(agent_logged("info", line)) << line << "\n" << log;
  }
  EXPECT_NE(log.find("SessionIsolation: Steam launched successfully (pid="), std::string::npos) << log;
  std::ifstream in(steam_report);
  const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(args.find("steam://rungameid/570"), std::string::npos) << args;
}

// Registered with the backend: a session as the backend asks for it, ended by
// the backend; the backend drops the connection and the agent registers again
// and re-sends how the session ended. The fixture's end stops it with Ctrl+C.
TEST_F(WineBackendEndToEnd, ASessionComesAndGoesAndABackendDropIsSurvived) {
  prepare("w1");
  auto launcher = launch({"--token", kToken, "--duration", "30", "--no-end-session"});
  const auto ready = wait_for("session_ready", "w1");
  ASSERT_TRUE(ready) << agent_.log();
  EXPECT_EQ(ready->json["ports"], (nlohmann::json{{"video", port_base_}, {"audio", port_base_ + 1},
                                                  {"input", port_base_ + 2}}));
  ASSERT_TRUE(test::wait_until([&] { return agent_logged("info", "Video NAT traversal complete"); }, 60s))
      << agent_.log();
  std::this_thread::sleep_for(1500ms);  // some media
  ASSERT_TRUE(backend_.send_json({{"type", "terminate_session"}, {"session_id", "w1"}}));
  const auto ended = wait_for("session_ended", "w1");
  ASSERT_TRUE(ended) << agent_.log();
  EXPECT_EQ(ended->json["reason"], "pipeline_ended");
  const LauncherRun run = launcher.get();
  ASSERT_TRUE(run.summary.is_object()) << run.process.std_out;
  EXPECT_GT(run.summary.value("frames_decoded", 0), 5) << run.process.std_out;
  EXPECT_TRUE(agent_logged("info", "Session w1 ended cleanly")) << agent_.log();

  ASSERT_TRUE(backend_.drop());
  ASSERT_TRUE(backend_.wait_type("register", 30s, 2)) << agent_.log();
  ASSERT_TRUE(backend_.wait_message(
      [](const tools::ReceivedMessage& m) { return m.connection == 2 && m.type == "session_ended"; }, 30s));
}

}  // namespace
}  // namespace vn
