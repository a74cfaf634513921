// The viewer as a person meets it, on two displays: the agent streams Xvfb
// display A, the viewer shows it in a window on Xvfb display B. A picture of
// B taken with the X server's own dump tool shows what was painted on A; keys
// and a click made into the viewer's window (by xdotool, on B) reach a window
// on A; taking the focus away from the viewer releases what it held on A; and
// a tone played on A's sound server comes out of the viewer on B's.
#include <X11/keysym.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "e2e/e2e_fixture_linux.h"
#include "support/pulse_server_linux.h"
#include "support/x_event_window_linux.h"

namespace vn {
namespace {

using Events = std::vector<test::XEventWindow::Event>;
using Kind = test::XEventWindow::Kind;

// A P6 picture as `xwdtopnm` writes it (8 or 16 bits a sample), with 8-bit
// samples.
struct Ppm {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string rgb;  // width x height x 3 bytes
};

std::optional<Ppm> parse_ppm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  Ppm ppm;
  unsigned max_value = 0;
  in >> magic >> ppm.width >> ppm.height >> max_value;
  if (magic != "P6" || max_value == 0 || max_value > 65535 || !in) return std::nullopt;
  in.get();  // the single whitespace before the pixels
  const size_t samples = size_t{ppm.width} * ppm.height * 3;
  const size_t sample_bytes = max_value > 255 ? 2 : 1;
  std::string raw(samples * sample_bytes, '\0');
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  if (static_cast<size_t>(in.gcount()) != raw.size()) return std::nullopt;
  ppm.rgb.resize(samples);
  for (size_t i = 0; i < samples; ++i) {
    unsigned value = uint8_t(raw[i * sample_bytes]);
    if (sample_bytes == 2) value = (value << 8) | uint8_t(raw[i * 2 + 1]);  // big-endian
    ppm.rgb[i] = static_cast<char>(value * 255 / max_value);
  }
  return ppm;
}

// Pixels of `ppm` within `tolerance` of `rgb` (0xRRGGBB) in every channel.
size_t pixels_near(const Ppm& ppm, uint32_t rgb, int tolerance) {
  const int want[3] = {int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)};
  size_t count = 0;
  for (size_t i = 0; i + 2 < ppm.rgb.size(); i += 3) {
    bool near = true;
    for (int c = 0; c < 3; ++c) near = near && std::abs(int(uint8_t(ppm.rgb[i + c])) - want[c]) <= tolerance;
    count += near ? 1 : 0;
  }
  return count;
}

// The strongest frequency (in 2 Hz steps between 100 Hz and 4 kHz) of a mono
// 16-bit recording, by the Goertzel algorithm over all of it: a short gap or
// glitch in the playback does not move it, as it would a count of zero
// crossings. 0 for a recording of silence.
double strongest_hz(const std::string& s16, int sample_rate) {
  std::vector<double> samples(s16.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    int16_t v = 0;
    std::memcpy(&v, s16.data() + i * 2, 2);
    samples[i] = v;
  }
  double best_power = 0, best_hz = 0;
  for (double hz = 100; hz <= 4000; hz += 2) {
    const double coefficient = 2 * std::cos(2 * M_PI * hz / sample_rate);
    double s1 = 0, s2 = 0;
    for (double x : samples) {
      const double s0 = x + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    if (power > best_power) {
      best_power = power;
      best_hz = hz;
    }
  }
  return best_hz;
}

class ViewerEndToEnd : public SessionEndToEnd {
 protected:
  void SetUp() override {
    SessionEndToEnd::SetUp();
    if (IsSkipped()) return;
    test::XvfbOptions options;
    options.width = 640;
    options.height = 480;
    if (!viewer_display_.start(options)) GTEST_SKIP() << "a second Xvfb is not available";
    for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/xwd", "/usr/bin/xwdtopnm"}) {
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    }
  }

  void TearDown() override {
    viewer_.reset();
    viewer_display_.stop();
    SessionEndToEnd::TearDown();
  }

  // The viewer on display B for `seconds`, without sound unless `pulse_server`.
  void start_viewer(double seconds, const std::string& pulse_server = "") {
    std::vector<std::string> args = launcher_args({"--token", kToken, "--duration", std::to_string(seconds),
                                                   "--summary-json", (work_.path() / "viewer.json").string()});
    // SDL's D-Bus connection (screen saver, input methods) keeps libdbus's
    // allocations until the process ends, which the leak checker of a
    // sanitizer build would report as the viewer's exit status; the viewer's
    // own code is leak-checked by its unit tests.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> env{"DISPLAY=" + viewer_display_.display_name(),
                                 std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                                     "detect_leaks=0"};
    // Xvfb has no GPU: SDL's own software renderer and window surface rather
    // than OpenGL through Mesa's software rasteriser, whose worker threads
    // ThreadSanitizer cannot see into.
    env.push_back("SDL_RENDER_DRIVER=software");
    env.push_back("SDL_FRAMEBUFFER_ACCELERATION=0");
    if (pulse_server.empty()) {
      args.push_back("--no-audio");
    } else {
      env.push_back("PULSE_SERVER=" + pulse_server);
      env.push_back("SDL_AUDIODRIVER=pulseaudio");
    }
    viewer_ = std::make_unique<test::ChildProcess>(VN_VIEWER_EXE, args, work_.path().string(), env);
    ASSERT_TRUE(viewer_->started());
  }

  // Runs xdotool on display B; its standard output.
  std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> all{"DISPLAY=" + viewer_display_.display_name(), "xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    return test::run_process("/usr/bin/env", all, work_.path().string()).std_out;
  }

  // The viewer's window on B, focused; empty when it did not show up.
  std::string focus_viewer_window() {
    std::string window;
    test::wait_until(
        [&] {
          std::istringstream ids(xdotool({"search", "--onlyvisible", "--pid", std::to_string(viewer_->pid())}));
          ids >> window;
          return !window.empty();
        },
        20s);
    if (!window.empty()) xdotool({"windowfocus", "--sync", window});
    return window;
  }

  std::optional<Ppm> screenshot_of_b() {
    const test::ProcessResult shot = test::run_process(
        "/bin/sh", {"-c", "xwd -root -silent -display " + viewer_display_.display_name() + " | xwdtopnm 2>/dev/null"},
        work_.path().string());
    return parse_ppm(shot.std_out);
  }

  nlohmann::json viewer_summary() {
    std::ifstream in(work_.path() / "viewer.json");
    return in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json{};
  }

  test::XvfbServer viewer_display_;
  std::unique_ptr<test::ChildProcess> viewer_;
};

TEST_F(ViewerEndToEnd, TheViewersWindowShowsThePaintedDesktop) {
  paint("3366CC");
  auto agent = start_agent();
  start_viewer(4);
  ASSERT_FALSE(focus_viewer_window().empty()) << "no viewer window on " << viewer_display_.display_name();
  // The window takes the stream's size; once frames arrive most of it is the colour.
  size_t near = 0;
  test::wait_until(
      [&] {
        const std::optional<Ppm> shot = screenshot_of_b();
        near = shot ? pixels_near(*shot, 0x3366CC, 12) : 0;
        return near > kWidth * kHeight * 8 / 10;
      },
      15s);
  EXPECT_GT(near, kWidth * kHeight * 8 / 10) << "pixels of the painted colour on the viewer's display";

  const auto viewer_exit = viewer_->wait_for(30s);
  ASSERT_TRUE(viewer_exit.has_value());
  EXPECT_EQ(viewer_exit->exit_code, 0) << viewer_exit->std_out;
  const nlohmann::json summary = viewer_summary();
  EXPECT_GT(summary.value("frames_decoded", 0), 10) << summary.dump();
  ASSERT_TRUE(agent_exit(*agent).has_value()) << agent_.log();
  EXPECT_TRUE(agent_logged("info", "Client requested end_session")) << agent_.log();
}

TEST_F(ViewerEndToEnd, KeysAndClicksInTheViewerReachTheDesktopAndFocusLossReleasesThem) {
  paint("");
  test::XEventWindow desktop_window;  // on A, focused: where the agent's input lands
  ASSERT_TRUE(desktop_window.open(xvfb_.display_name()));
  auto agent = start_agent();
  start_viewer(30);
  const std::string window = focus_viewer_window();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(test::wait_until([&] { return agent_logged("info", "Video NAT traversal complete"); }, 20s))
      << agent_.log();

  // A key typed, then a click with the pointer captured (Ctrl+Alt+Enter).
  xdotool({"key", "--window", window, "a"});
  xdotool({"key", "ctrl+alt+Return"});
  xdotool({"click", "1"});
  const unsigned key_a = desktop_window.keycode(XK_a);
  EXPECT_TRUE(desktop_window.wait_for(
      [&](const Events&) {
        return desktop_window.count(Kind::key_release, key_a) == 1 &&
               desktop_window.count(Kind::button_release, 1) == 1;
      },
      10s))
      << agent_.log();
  EXPECT_EQ(desktop_window.count(Kind::key_press, key_a), 1u);
  EXPECT_EQ(desktop_window.count(Kind::button_press, 1), 1u);

  // Shift held in the viewer is held on A, and released there when another
  // window on B takes the focus.
  const unsigned shift = desktop_window.keycode(XK_Shift_L);
  xdotool({"keydown", "shift"});
  EXPECT_TRUE(test::wait_until([&] { return desktop_window.key_is_down(shift); }, 10s)) << agent_.log();
  test::XEventWindow other_window_on_b;
  ASSERT_TRUE(other_window_on_b.open(viewer_display_.display_name()));
  EXPECT_TRUE(test::wait_until([&] { return !desktop_window.key_is_down(shift); }, 10s)) << agent_.log();
  xdotool({"keyup", "shift"});
  other_window_on_b.close();

  ::kill(static_cast<pid_t>(viewer_->pid()), SIGINT);  // ends the session the launcher's way
  ASSERT_TRUE(viewer_->wait_for(30s).has_value());
  ASSERT_TRUE(agent_exit(*agent).has_value()) << agent_.log();
  EXPECT_TRUE(desktop_window.keys_down().empty());
  EXPECT_EQ(desktop_window.pointer_buttons(), 0u);
}

TEST_F(ViewerEndToEnd, AToneOnTheHostsSoundServerComesOutOfTheViewer) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the viewer's sound goes through SDL's audio thread into libpulse, which ThreadSanitizer cannot see "
                  "into; the other stages run this test";
#endif
  test::PulseServer host_sound, viewer_sound;
  if (!host_sound.start() || !viewer_sound.start()) GTEST_SKIP() << "pulseaudio is not available";
  agent_env_.push_back("PULSE_SERVER=" + host_sound.server_address());
  test::TonePlayer tone;
  ASSERT_TRUE(tone.start(host_sound.server_address(), 1000.0, 0.5f));
  paint("");
  auto agent = start_agent();
  start_viewer(6, viewer_sound.server_address());
  ASSERT_TRUE(test::wait_until([&] { return agent_logged("info", "Audio pipeline started"); }, 20s)) << agent_.log();
  std::this_thread::sleep_for(1s);  // the viewer's buffer is full and playing

  // Two seconds of what the viewer plays, from B's sink monitor (mono, 16-bit).
  const test::ProcessResult recording = test::run_process(
      "/usr/bin/timeout",
      {"2", "parec", "--server=" + viewer_sound.server_address(),
       "--device=" + std::string(test::PulseServer::kSinkName) + ".monitor", "--raw", "--format=s16le",
       "--rate=48000", "--channels=1", "--latency-msec=20"},
      work_.path().string());
  EXPECT_GT(recording.std_out.size(), 48000u) << "less than half a second recorded";
  EXPECT_NEAR(strongest_hz(recording.std_out, 48000), 1000.0, 4.0);

  ASSERT_TRUE(viewer_->wait_for(30s).has_value());
  ASSERT_TRUE(agent_exit(*agent).has_value()) << agent_.log();
}

}  // namespace
}  // namespace vn
