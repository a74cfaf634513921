// The PulseAudio loopback capture against a private server with a null sink:
// a tone played to the sink comes back at its frequency, an idle or suspended
// sink still yields a steady stream of silence, stop() ends the callbacks, and
// without a server initialize() fails with its log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/loopback_capture.h"
#include "support/log_capture.h"
#include "support/pulse_server_linux.h"
#include "support/temp_dir.h"
#include "support/xvfb_linux.h"

namespace vn {
namespace {

using namespace std::chrono_literals;
using test::PulseServer;
using test::ScopedEnv;
using test::TonePlayer;

constexpr uint32_t kRate = LoopbackCapture::kTargetRate;
constexpr uint32_t kChannels = LoopbackCapture::kTargetChannels;

// Everything the callback was handed, for the test thread to wait on and read.
class Recorder {
 public:
  PcmCallback callback() {
    return [this](const float* samples, uint32_t frames) {
      std::lock_guard lock(mutex_);
      samples_.insert(samples_.end(), samples, samples + static_cast<size_t>(frames) * kChannels);
      calls_.push_back(frames);
      changed_.notify_all();
    };
  }

  // Waits until `done` holds for the samples so far; false after `timeout`.
  bool wait_until(const std::function<bool(const std::vector<float>&)>& done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(samples_); });
  }
  // Waits for a call whose frame count satisfies `match`; false after `timeout`.
  bool wait_for_call(const std::function<bool(uint32_t frames)>& match, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return std::any_of(calls_.begin(), calls_.end(), match); });
  }
  bool wait_for_frames(size_t frames, std::chrono::milliseconds timeout = 10s) {
    return wait_until([frames](const std::vector<float>& s) { return s.size() / kChannels >= frames; }, timeout);
  }

  size_t frames() const {
    std::lock_guard lock(mutex_);
    return samples_.size() / kChannels;
  }
  std::vector<float> samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  std::vector<uint32_t> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> samples_;  // interleaved
  std::vector<uint32_t> calls_;  // frames per call
};

// First frame whose left sample is clearly not silence, or npos.
size_t first_sound(const std::vector<float>& samples) {
  for (size_t i = 0; i < samples.size(); i += kChannels) {
    if (std::fabs(samples[i]) > 0.05f) return i / kChannels;
  }
  return std::string::npos;
}

struct ChannelStats {
  double frequency_hz = 0;
  double rms = 0;
  size_t gap_frames = 0;
};

// Frequency from the upward zero crossings of one channel over `frames`
// frames from `first`, and the level, both over the tone alone: runs of 8 or
// more exact zeros are gaps (a tone sample is exactly zero now and then, never
// 8 in a row). On a loaded machine the server can render the sink late or the
// player underrun, and the capture then has silence to deliver; a gap changes
// how much tone arrived, not its frequency.
ChannelStats channel_stats(const std::vector<float>& samples, size_t first, size_t frames, uint32_t channel) {
  constexpr size_t kGapRun = 8;
  size_t crossings = 0;
  size_t gaps = 0;
  size_t zero_run = 0;
  double energy = 0;
  float previous = samples[first * kChannels + channel];
  for (size_t frame = first; frame < first + frames; ++frame) {
    const float value = samples[frame * kChannels + channel];
    zero_run = value == 0.0f ? zero_run + 1 : 0;
    if (zero_run == kGapRun) gaps += kGapRun;
    if (zero_run > kGapRun) ++gaps;
    if (previous < 0 && value >= 0) ++crossings;
    energy += static_cast<double>(value) * value;
    previous = value;
  }
  const size_t tone = frames - gaps;
  if (tone == 0) return {0, 0, gaps};
  const double seconds = static_cast<double>(tone) / kRate;
  return {static_cast<double>(crossings) / seconds, std::sqrt(energy / static_cast<double>(tone)), gaps};
}

class PulseCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << "pulseaudio did not start (scripts/install-deps.sh installs it)";
    pulse_server_env_.emplace("PULSE_SERVER", server_.server_address().c_str());
  }

  // A started capture recording into `recorder`, or a test failure.
  std::unique_ptr<LoopbackCapture> start_capture(Recorder& recorder) {
    auto capture = LoopbackCapture::Create();
    EXPECT_NE(capture, nullptr);
    if (capture == nullptr) return nullptr;
    EXPECT_TRUE(capture->initialize()) << log_.dump();
    capture->set_callback(recorder.callback());
    EXPECT_TRUE(capture->start()) << log_.dump();
    return capture;
  }

  test::LogCapture log_;
  PulseServer server_;
  std::optional<ScopedEnv> pulse_server_env_;
};

TEST_F(PulseCaptureTest, RecordsAPlayedToneAtItsFrequencyOnBothChannels) {
  TonePlayer tone;
  ASSERT_TRUE(tone.start(server_.server_address(), 1000.0, 0.5f));
  Recorder recorder;
  const auto capture = start_capture(recorder);
  ASSERT_NE(capture, nullptr);

  // Half a second of tone, taken 100 ms after it first shows (past any fade-in).
  constexpr size_t kSkip = kRate / 10;
  constexpr size_t kWindow = kRate / 2;
  ASSERT_TRUE(recorder.wait_until(
      [](const std::vector<float>& samples) {
        const size_t onset = first_sound(samples);
        return onset != std::string::npos && samples.size() / kChannels >= onset + kSkip + kWindow;
      },
      10s))
      << "no tone within 10 s; frames so far: " << recorder.frames();
  capture->stop();

  const std::vector<float> samples = recorder.samples();
  const size_t first = first_sound(samples) + kSkip;
  for (uint32_t channel = 0; channel < kChannels; ++channel) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    const ChannelStats stats = channel_stats(samples, first, kWindow, channel);
    // Most of the window is tone, whatever gaps a busy machine left.
    EXPECT_LT(stats.gap_frames, kWindow / 2);
    EXPECT_NEAR(stats.frequency_hz, 1000.0, 20.0);
    // A 0.5 sine has an RMS of ~0.35.
    EXPECT_GT(stats.rms, 0.2);
    EXPECT_LT(stats.rms, 0.5);
  }
}

// Nothing plays: an idle null sink renders silence to its monitor (from its
// first block on, which comes only after its 2 s maximum latency); a
// suspended one delivers nothing at all, and the 50 ms rule must fill in.
TEST_F(PulseCaptureTest, DeliversSilenceAtAboutRealTimeWhenNothingPlays) {
  struct Case {
    const char* name;
    bool suspend_sink;
  };
  for (const Case& c : {Case{"idle sink", false}, Case{"suspended sink", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_.suspend_sink(c.suspend_sink));
    Recorder recorder;
    const auto capture = start_capture(recorder);
    ASSERT_NE(capture, nullptr);
    if (!c.suspend_sink) {
      ASSERT_TRUE(recorder.wait_for_call([](uint32_t frames) { return frames != LoopbackCapture::kSilenceFrames; }, 10s))
          << "the idle sink's monitor delivered nothing of its own";
    }

    const size_t frames_before = recorder.frames();
    std::this_thread::sleep_for(1s);
    // Lower bound only: half of real time, whatever the machine's load.
    EXPECT_GE(recorder.frames() - frames_before, kRate / 2);
    capture->stop();

    for (const float sample : recorder.samples()) ASSERT_EQ(sample, 0.0f);
    if (c.suspend_sink) {
      for (const uint32_t frames : recorder.calls()) ASSERT_EQ(frames, LoopbackCapture::kSilenceFrames);
    }
  }
}

TEST_F(PulseCaptureTest, StopEndsTheCallbacksAndTheCaptureCanBeInitialisedAgain) {
  Recorder recorder;
  auto capture = start_capture(recorder);
  ASSERT_NE(capture, nullptr);
  EXPECT_TRUE(log_.contains("PulseCapture: initialized loopback of " + std::string(PulseServer::kSinkName) +
                            ".monitor (48000Hz, 2ch)"))
      << log_.dump();
  EXPECT_TRUE(log_.contains("PulseCapture: capture started")) << log_.dump();
  EXPECT_TRUE(capture->start()) << "start() while running";
  ASSERT_TRUE(recorder.wait_for_frames(kRate / 10));

  capture->stop();
  const size_t frames_at_stop = recorder.frames();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(recorder.frames(), frames_at_stop) << "a callback ran after stop() returned";
  EXPECT_TRUE(log_.contains("PulseCapture: stopped")) << log_.dump();
  capture->stop();  // harmless twice

  EXPECT_FALSE(capture->start()) << "start() after stop() without initialize()";
  ASSERT_TRUE(capture->initialize()) << log_.dump();
  ASSERT_TRUE(capture->start());
  EXPECT_TRUE(recorder.wait_for_frames(frames_at_stop + kRate / 10));
  capture.reset();  // the destructor stops a running capture
  const size_t frames_at_destruction = recorder.frames();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.frames(), frames_at_destruction);
}

TEST(PulseCaptureWithoutServerTest, InitializeFailsWithTheReason) {
  const test::TempDir empty;
  const std::string missing_socket = "unix:" + (empty.path() / "missing").string();
  struct Case {
    const char* name;
    const char* pulse_server;  // nullptr: unset, so the client looks in the runtime folder
  };
  for (const Case& c : {Case{"socket missing", missing_socket.c_str()}, Case{"nothing configured", nullptr}}) {
    SCOPED_TRACE(c.name);
    const ScopedEnv server("PULSE_SERVER", c.pulse_server);
    const ScopedEnv runtime("XDG_RUNTIME_DIR", empty.path().c_str());
    const ScopedEnv home("HOME", empty.path().c_str());
    const ScopedEnv display("DISPLAY", nullptr);
    test::LogCapture log;
    const auto capture = LoopbackCapture::Create();
    ASSERT_NE(capture, nullptr);
    EXPECT_FALSE(capture->initialize());
    EXPECT_TRUE(log.contains("PulseCapture: cannot connect to the sound server: ")) << log.dump();
    EXPECT_FALSE(capture->start());
    capture->stop();
    EXPECT_FALSE(log.contains("PulseCapture: stopped")) << "nothing was open";
  }
}

}  // namespace
}  // namespace vn
