// Sessions over an emulated network: the link emulator (a process) between
// the reference launcher and the agent, relaying the control connection, the
// probes and media, and the input, over a named link profile.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "e2e/e2e_fixture_linux.h"
#include "support/tcp_test_client.h"
#include "support/x_event_window_linux.h"

namespace vn {
namespace {

class LinkEndToEnd : public SessionEndToEnd {
 protected:
  // Starts the agent, waits until it listens, then puts the emulator in
  // front of it; the launcher then talks to the emulator only.
  void start_session(const std::vector<std::string>& link_options, const std::vector<std::string>& painter = {},
                     const std::vector<std::string>& agent_options = {}) {
    if (painter.empty()) {
      paint("");
    } else {
      paint_with(painter);
    }
    ASSERT_FALSE(HasFatalFailure());
    agent_process_ = start_agent(agent_options);
    ASSERT_TRUE(agent_process_->started());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const auto listening = [&] { return agent_.log().find("TcpControlServer: listening on port") != std::string::npos; };
    while (!listening() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(listening()) << agent_.log();

    client_base_ = static_cast<uint16_t>(test::free_tcp_port() - 3);
    // The media pair must not land on the launcher's own four ports.
    do {
      media_port_ = static_cast<uint16_t>(test::free_tcp_port());
    } while (media_port_ + 1 >= client_base_ && media_port_ <= client_base_ + 3);
    const auto map = [](uint16_t listen, uint16_t target) {
      return std::to_string(listen) + ":127.0.0.1:" + std::to_string(target);
    };
    std::vector<std::string> args = link_options;
    const std::vector<std::string> mappings = {
        "--summary-json", (work_.path() / "link.json").string(),
        "--tcp", map(client_base_ + 3, port_base_ + 3),
        "--udp", map(client_base_ + 2, port_base_ + 2),
        "--udp", map(media_port_, 48002),
        "--udp", map(media_port_ + 1, 48003),
        "--udp-down", map(port_base_, client_base_),
        "--udp-down", map(port_base_ + 1, client_base_ + 1)};
    args.insert(args.end(), mappings.begin(), mappings.end());
    link_ = std::make_unique<test::ChildProcess>(VN_LINK_EMULATOR_EXE, args, work_.path().string());
    ASSERT_TRUE(link_->started());
    std::this_thread::sleep_for(300ms);  // its sockets are open
  }

  // The launcher through the emulator, for `seconds` of streaming.
  LauncherRun run_linked_launcher(double seconds, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"--host", "127.0.0.1", "--port-base", std::to_string(client_base_),
                                  "--media-port", std::to_string(media_port_), "--connect-timeout", "30",
                                  "--token", kToken, "--duration", std::to_string(seconds)};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_launcher_with(std::move(args));
  }

  // Stops the emulator and reads its summary.
  nlohmann::json stop_link() {
    link_->interrupt();
    const auto result = link_->wait_for(10s);
    EXPECT_TRUE(result.has_value());
    std::ifstream in(work_.path() / "link.json");
    return in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json{};
  }

  // A session of grain over the whole screen (frames of about six datagrams,
  // which random loss can break) on `profile`; frames lost after the repair
  // stay rare. Below 1.6 % loss the repair level stays at 0, so each loss
  // that hits a frame breaks it: "rare" is at most one frame in twenty.
  void expect_rare_losses_on(const std::string& profile) {
    start_session({"--profile", profile, "--seed", "3"}, {"--fps", "30", "--busy", "100"});
    ASSERT_FALSE(HasFatalFailure());
    const LauncherRun launcher = run_linked_launcher(6);
    const nlohmann::json link = stop_link();
    ASSERT_EQ(launcher.process.exit_code, 0) << launcher.process.std_out << agent_.log();
    EXPECT_TRUE(agent_exit(*agent_process_).has_value());
    const nlohmann::json& s = launcher.summary;
    ASSERT_TRUE(link.is_object());
    const nlohmann::json& video_down = link["udp"][1]["down"];
    EXPECT_GT(video_down.value("dropped_random", 0) + video_down.value("dropped_burst", 0), 0) << link.dump(1);
    EXPECT_EQ(s.value("end_reason", ""), "duration reached");
    const int complete = s.value("frames_complete", 0);
    const int lost = s.value("frames_lost", 0);
    EXPECT_GT(complete, 90) << launcher.process.std_out;
    EXPECT_LE(lost, std::max(3, complete / 20)) << launcher.process.std_out;
    std::printf("%s: %d frames complete, %d lost after FEC, loss before FEC %.2f %%\n", profile.c_str(), complete,
                lost, s.value("loss_before_fec_pct", 0.0));
  }

  size_t agent_lines(const std::string& text) const {
    const std::string log = agent_.log();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  std::unique_ptr<test::ChildProcess> agent_process_;
  std::unique_ptr<test::ChildProcess> link_;
  uint16_t client_base_ = 0;
  uint16_t media_port_ = 0;
};

// A home router changes its mapping two seconds in: the launcher's next
// probes come from new ports, the agent moves both streams there, and the
// picture goes on to the end.
TEST_F(LinkEndToEnd, ANatRebindingMidSessionMovesTheStreamAndThePictureContinues) {
  start_session({"--profile", "cable", "--rebind-after", "2"});
  ASSERT_FALSE(HasFatalFailure());
  const LauncherRun launcher = run_linked_launcher(6);
  const nlohmann::json link = stop_link();
  ASSERT_EQ(launcher.process.exit_code, 0) << launcher.process.std_out << agent_.log();
  EXPECT_EQ(launcher.summary.value("end_reason", ""), "duration reached");
  // 30 fps for 6 s; a stream lost at the rebinding would stop near 60 (the
  // bound leaves room for the sanitizers' slower agents).
  EXPECT_GT(launcher.summary.value("frames_decoded", 0), 90) << launcher.process.std_out;
  ASSERT_TRUE(link.is_object());
  ASSERT_GE(link["udp"].size(), 3u);
  EXPECT_EQ(link["udp"][1].value("rebinds", 0), 1) << link.dump(1);
  // The first probe, then the one from the new port, for each stream.
  EXPECT_EQ(agent_lines("UDP sender: destination updated -> "), 4u) << agent_.log();
  EXPECT_TRUE(agent_exit(*agent_process_).has_value());
}

// Home links with a little loss: Wi-Fi (3 ± 2 ms, 0.5 % in bursts of 3) and
// cable (15 ± 3 ms, 0.2 %).
TEST_F(LinkEndToEnd, OnWifiFramesLostAfterRepairAreRare) { expect_rare_losses_on("wifi"); }
TEST_F(LinkEndToEnd, OnCableFramesLostAfterRepairAreRare) { expect_rare_losses_on("cable"); }

// A bad mobile link (40 ms each way with jitter, a 12 Mbit/s cap, and 5 %
// loss in bursts rather than the profile's 2 %, so that even this small
// stream's per-second reports see it every time): the session runs its whole
// length, the repair level rises under the loss, and every input record that
// crossed the link is applied.
TEST_F(LinkEndToEnd, AMobileLinkStreamsItsWholeLengthWithRepairAndInput) {
  start_session({"--profile", "mobile", "--loss", "5", "--seed", "3"});
  ASSERT_FALSE(HasFatalFailure());
  const fs::path script = write_script(
      "move 10 0\nmove 0 10\nmove -10 0\nmove 0 -10\nbutton left down\nbutton left up\ntype abcdef\nwheel 120\n");
  const LauncherRun launcher = run_linked_launcher(8, {"--input-script", script.string()});
  const nlohmann::json link = stop_link();
  ASSERT_EQ(launcher.process.exit_code, 0) << launcher.process.std_out << agent_.log();
  EXPECT_EQ(launcher.summary.value("end_reason", ""), "duration reached");
  EXPECT_GT(launcher.summary.value("frames_decoded", 0), 90) << launcher.process.std_out;
  EXPECT_GT(launcher.summary.value("rtt_ms", 0.0), 60.0) << launcher.process.std_out;
  EXPECT_NE(agent_.log().find("Adaptive FEC: 0% -> "), std::string::npos) << agent_.log();
  ASSERT_TRUE(agent_exit(*agent_process_).has_value());
  // Whatever the uplink's loss left of the 19 records arrived and was applied.
  const std::string log = agent_.log();
  const size_t at = log.find("InputReceiver: stopped (");
  ASSERT_NE(at, std::string::npos) << log;
  unsigned received = 0, applied = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "InputReceiver: stopped (%u received, %u applied)", &received, &applied), 2);
  EXPECT_EQ(received, applied);
  EXPECT_GT(received, 10u);
  EXPECT_LE(received, 19u);
  ASSERT_TRUE(link.is_object());
  EXPECT_GT(link["udp"][1]["down"].value("passed", 0), 240) << link.dump(1);  // at least one a frame
}

// A link capped below the stream: the agent starts at 2 Mbit/s of content
// that fills it (grain over the whole screen) into a 1 Mbit/s cap with a
// 100 ms queue. The launcher's rate control lowers the bitrate below the cap,
// the agent then paces its frames (a key frame queues instead of losing its
// tail), and the stream recovers: healthy seconds to the end.
TEST_F(LinkEndToEnd, ALinkCappedBelowTheStreamRecoversUnderRateControl) {
  start_session({"--delay-ms", "20", "--rate-mbit", "1", "--queue-ms", "100"}, {"--fps", "30", "--busy", "100"},
                {"--bitrate", "2000000"});
  ASSERT_FALSE(HasFatalFailure());
  const LauncherRun launcher = run_linked_launcher(16, {"--rate-control", "--bitrate", "2000"});
  stop_link();
  ASSERT_EQ(launcher.process.exit_code, 0) << launcher.process.std_out << agent_.log();
  ASSERT_TRUE(agent_exit(*agent_process_).has_value());
  const nlohmann::json& s = launcher.summary;
  EXPECT_GE(s.value("rate_decreases", 0), 1) << launcher.process.std_out;
  EXPECT_LT(s.value("rate_target_kbps", 0), 1000) << launcher.process.std_out;
  EXPECT_NE(agent_.log().find("Video pacing: "), std::string::npos) << agent_.log();
  ASSERT_TRUE(s["recovered_at_s"].is_number()) << s.dump(1);
  const int recovered = s["recovered_at_s"].get<int>();
  EXPECT_LE(recovered, 11) << s.dump(1);
  std::printf("capped link: healthy from %d s, settled at %d kbit/s\n", recovered, s.value("rate_target_kbps", 0));
  for (const auto& second : s["seconds"]) std::printf("  %s\n", second.dump().c_str());
}

// Typing over the mobile link (±15 ms of jitter each way, 2 % loss in
// bursts), with a window on the agent's desktop taking the keys.
class LinkInputEndToEnd : public LinkEndToEnd {
 protected:
  void SetUp() override {
    LinkEndToEnd::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(window_.open(xvfb_.display_name()));
  }
  void TearDown() override {
    window_.close();
    LinkEndToEnd::TearDown();
  }

  struct Typed {
    std::vector<unsigned> pressed;  // keycodes, in the order pressed
    unsigned received = 0;          // input datagrams at the agent
    unsigned applied = 0;
  };

  // Types kText through the link.
  Typed type_over_mobile(const std::vector<std::string>& link_extra) {
    std::vector<std::string> link{"--profile", "mobile", "--seed", "11"};
    link.insert(link.end(), link_extra.begin(), link_extra.end());
    start_session(link);
    if (HasFatalFailure()) return {};
    const fs::path script = write_script("type " + kText + "\n");
    const LauncherRun launcher = run_linked_launcher(4, {"--input-script", script.string()});
    stop_link();
    EXPECT_EQ(launcher.process.exit_code, 0) << launcher.process.std_out << agent_.log();
    EXPECT_TRUE(agent_exit(*agent_process_).has_value());
    const std::string log = agent_.log();
    const size_t at = log.find("InputReceiver: stopped (");
    EXPECT_NE(at, std::string::npos) << log;
    Typed typed;
    if (at != std::string::npos) {
      std::sscanf(log.c_str() + at, "InputReceiver: stopped (%u received, %u applied)", &typed.received,
                  &typed.applied);
    }
    EXPECT_GE(typed.received, 30u);  // of 40, press and release per key
    EXPECT_LE(typed.received, 40u);
    window_.take_input_events_until_quiet(500ms);
    for (const auto& event : window_.events()) {
      if (event.kind == test::XEventWindow::Kind::key_press) typed.pressed.push_back(event.detail);
    }
    return typed;
  }

  std::vector<unsigned> typed_keys() const {
    std::vector<unsigned> keys;
    for (const char c : kText) keys.push_back(window_.keycode(static_cast<unsigned long>(c)));
    return keys;
  }

  // 40 records sent at once: even reordered, none falls 64 behind.
  const std::string kText = "abcdefghijklmnopqrst";
  test::XEventWindow window_;
};

// The link delays without reordering: the keys that cross (the loss leaves
// some out) arrive and apply in the order typed.
TEST_F(LinkInputEndToEnd, TypingOnAMobileLinkAppliesTheKeysInTheOrderTyped) {
  const Typed typed_over_link = type_over_mobile({});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(typed_over_link.applied, typed_over_link.received);
  const std::vector<unsigned>& pressed = typed_over_link.pressed;
  const std::vector<unsigned> typed = typed_keys();
  // `pressed` is `typed` with some keys left out.
  auto next = typed.begin();
  for (const unsigned key : pressed) {
    next = std::find(next, typed.end(), key);
    ASSERT_NE(next, typed.end()) << "a key pressed out of the typed order";
    ++next;
  }
  EXPECT_GE(pressed.size(), 15u);
}

// A link that reorders (the jitter lets packets overtake): records that
// arrive behind newer ones are within the replay window and are applied as
// they come; a key's press that its own release overtook becomes a tap
// instead of leaving the key down (and repeating) for the rest of the
// session. So every key that crossed is pressed once, and none is held.
TEST_F(LinkInputEndToEnd, OnAReorderingLinkNoLateRecordLeavesAKeyDown) {
  const Typed typed_over_link = type_over_mobile({"--reorder"});
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<unsigned>& pressed = typed_over_link.pressed;
  EXPECT_GE(pressed.size(), 15u);
  EXPECT_EQ(typed_over_link.applied, typed_over_link.received);
  const std::vector<unsigned> typed = typed_keys();
  for (const unsigned key : typed) EXPECT_LE(std::count(pressed.begin(), pressed.end(), key), 1) << key;
  for (const unsigned key : pressed) EXPECT_NE(std::find(typed.begin(), typed.end(), key), typed.end()) << key;
  EXPECT_TRUE(window_.keys_down().empty());
}

// Loss that passes on a long, jittery link (80 ms round trip, ±15 ms each
// way): the repair level rises while packets are lost and comes back down to
// none once the link is clean. Delay and jitter add a step only while loss
// is still seen, so the way down waits for the smoothed loss to fade (about
// ten reports) and then takes a step a report. The loss stops 5 s after the
// emulator starts, which leaves a slow (sanitized) agent a few lossy seconds
// of media. The light content keeps a loaded sanitized run from losing
// datagrams of its own once the link is clean.
TEST_F(LinkEndToEnd, TheRepairLevelComesBackDownWhenTheLossStops) {
  start_session({"--profile", "mobile", "--loss", "5", "--clean-after", "5", "--seed", "5"});
  ASSERT_FALSE(HasFatalFailure());
  const LauncherRun launcher = run_linked_launcher(20);
  stop_link();
  ASSERT_EQ(launcher.process.exit_code, 0) << launcher.process.std_out << agent_.log();
  ASSERT_TRUE(agent_exit(*agent_process_).has_value());
  const std::string log = agent_.log();
  const size_t rise = log.find("Adaptive FEC: 0% -> ");
  ASSERT_NE(rise, std::string::npos) << log;
  const size_t back = log.find("% -> 0% (", rise);
  EXPECT_NE(back, std::string::npos) << log;
  // The repair level's course, for the record.
  for (size_t at = log.find("Adaptive FEC: "); at != std::string::npos; at = log.find("Adaptive FEC: ", at + 1)) {
    const size_t line_start = log.rfind('\n', at) + 1;
    std::printf("%s\n", log.substr(line_start, log.find('\n', at) - line_start).c_str());
  }
}

}  // namespace
}  // namespace vn
