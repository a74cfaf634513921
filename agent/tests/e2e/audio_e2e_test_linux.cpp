// The machine's sound at the launcher: the agent captures a private sound
// server's output while a tone plays, and the launcher hears the tone; with
// nothing playing it still gets the silence stream; with no sound server the
// session streams video only and says why.
#include "e2e/e2e_fixture_linux.h"
#include "support/pulse_server_linux.h"

namespace vn {
namespace {

// A session fixture that also starts a private PulseAudio server. The agent is pointed at that
// server through its environment, so that audio is captured from this server only.
class AudioEndToEnd : public SessionEndToEnd {
 protected:
  void SetUp() override {
    SessionEndToEnd::SetUp();
    // If the base skipped (no Xvfb), the sound server is not started at all.
    if (IsSkipped()) return;
    if (!pulse_.start()) GTEST_SKIP() << "pulseaudio is not available";
    // The entry is added to agent_env_, which start_agent appends after DISPLAY.
    agent_env_.push_back("PULSE_SERVER=" + pulse_.server_address());
  }

  test::PulseServer pulse_;
};

TEST_F(AudioEndToEnd, TheLauncherHearsTheToneThatPlays) {
  test::TonePlayer tone;
  // The tone plays at 1000 Hz. The checks on dominant frequency below expect this value.
  ASSERT_TRUE(tone.start(pulse_.server_address(), 1000.0, 0.5f));
  auto agent = start_agent();
  const LauncherRun launcher = run_launcher({"--token", kToken, "--duration", "4"});
  EXPECT_EQ(launcher.process.exit_code, 0) << launcher.process.std_out;
  ASSERT_TRUE(launcher.summary.is_object()) << launcher.process.std_out;
  // 100 packets a second, whatever plays.
  EXPECT_GT(launcher.summary.value("audio_packets", 0), 300) << launcher.process.std_out;
  EXPECT_EQ(launcher.summary.value("audio_gaps", -1), 0) << launcher.process.std_out;
  // The launcher's strongest frequency must be within 20 Hz of the 1000 Hz tone. Its level must be
  // above -12 dBFS, which shows the tone really came through.
  EXPECT_NEAR(launcher.summary.value("audio_dominant_hz", 0.0), 1000.0, 20.0) << launcher.process.std_out;
  EXPECT_GT(launcher.summary.value("audio_level_dbfs", -200.0), -12.0) << launcher.process.std_out;

  ASSERT_TRUE(agent_exit(*agent).has_value()) << agent_.log();
  // The sink's monitor source is the capture point. Sink name and format come from the private
  // server.
  EXPECT_TRUE(agent_logged("info", std::string("PulseCapture: initialized loopback of ") +
                                               test::PulseServer::kSinkName + ".monitor (48000Hz, 2ch)")) << agent_.log();
  EXPECT_TRUE(agent_logged("info", "Audio pipeline started")) << agent_.log();
  EXPECT_TRUE(agent_logged("info", "OpusEncoder: shutdown")) << agent_.log();
}

TEST_F(AudioEndToEnd, WithNothingPlayingTheSilenceStillStreams) {
  auto agent = start_agent();
  const LauncherRun launcher = run_launcher({"--token", kToken, "--duration", "2"});
  EXPECT_EQ(launcher.process.exit_code, 0) << launcher.process.std_out;
  // 2 s makes about 200 packets, even with silence. The level must be under -60 dBFS.
  EXPECT_GT(launcher.summary.value("audio_packets", 0), 150) << launcher.process.std_out;
  EXPECT_LT(launcher.summary.value("audio_level_dbfs", 0.0), -60.0) << launcher.process.std_out;
  ASSERT_TRUE(agent_exit(*agent).has_value()) << agent_.log();
}

TEST_F(AudioEndToEnd, WithoutASoundServerTheSessionStreamsVideoOnly) {
  // Assignment, not push_back, replaces the entry from SetUp with a socket path that does not
  // exist, so the agent finds no sound server.
  agent_env_ = {"PULSE_SERVER=unix:" + (work_.path() / "no-such-socket").string()};
  auto agent = start_agent();
  const LauncherRun launcher = run_launcher({"--token", kToken, "--duration", "1"});
  EXPECT_EQ(launcher.process.exit_code, 0) << launcher.process.std_out;
  EXPECT_GT(launcher.summary.value("frames_decoded", 0), 10) << launcher.process.std_out;
  // Video still decodes while the audio count stays at 0, showing that the session goes on without
  // the audio pipeline.
  EXPECT_EQ(launcher.summary.value("audio_packets", -1), 0) << launcher.process.std_out;
  ASSERT_TRUE(agent_exit(*agent).has_value()) << agent_.log();
  EXPECT_TRUE(agent_logged("error", "PulseCapture: cannot connect to the sound server: Connection refused")) << agent_.log();
  EXPECT_TRUE(agent_logged("warning", "Audio pipeline not available")) << agent_.log();
}

}  // namespace
}  // namespace vn
