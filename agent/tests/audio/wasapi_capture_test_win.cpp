/*
 * Tests WasapiCapture against FakeAudioClient, whose mix format, queued packets and injected
 * failures each case sets, plus one check of the real default render device. A Rig hands the
 * capture a factory returning the fake client, and Deliveries records each callback's stereo float
 * samples, its thread and the fake's packet-size call count at that moment. The cases cover
 * reading and converting the mix format, the stream's share mode, flags and event, logged
 * initialize and start failures, zeros for silent buffers and quiet waits, draining several
 * packets per wake, releasing packets with no callback, and stop() joining the capture thread
 * exactly once.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <ksmedia.h>
#include <wrl/client.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/loopback_capture.h"
#include "audio/wasapi_capture_win.h"
#include "support/fake_wasapi_win.h"
#include "support/log_capture.h"

// WasapiCapture's initialisation and capture thread against a fake loopback
// stream (Wine has no loopback), and the real default device where the
// system has one.
namespace vn {
namespace {

using Microsoft::WRL::ComPtr;
using test::FakeAudioClient;
using test::FakePacket;

constexpr uint32_t kChannels = LoopbackCapture::kTargetChannels;

// Fills only the WAVEFORMATEX part; block align is bytes per frame (2 × 32 / 8 = 8 for float
// stereo) and the average byte rate follows from it.
WAVEFORMATEXTENSIBLE plain_format(WORD tag, DWORD rate, WORD channels, WORD bits) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = tag;
  format.Format.nChannels = channels;
  format.Format.nSamplesPerSec = rate;
  format.Format.wBitsPerSample = bits;
  format.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
  return format;
}

WAVEFORMATEXTENSIBLE extensible_format(const GUID& sub_format, DWORD rate, WORD channels, WORD container_bits,
                                       WORD valid_bits) {
  // cbSize counts the bytes after WAVEFORMATEX, which marks the extensible fields as present;
  // wBitsPerSample is the container size and wValidBitsPerSample the bits that carry signal.
  WAVEFORMATEXTENSIBLE format = plain_format(WAVE_FORMAT_EXTENSIBLE, rate, channels, container_bits);
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = valid_bits;
  format.SubFormat = sub_format;
  return format;
}

// The format most cases use: 48 kHz stereo float, which needs no channel mapping or resampling.
const WAVEFORMATEXTENSIBLE kFloatStereo = plain_format(WAVE_FORMAT_IEEE_FLOAT, 48000, 2, 32);

// `samples` interleaved over `channels` as one device buffer.
template <typename Sample>
FakePacket packet_of(const std::vector<Sample>& samples, uint32_t channels, DWORD flags = 0) {
  FakePacket packet;
  packet.bytes.resize(samples.size() * sizeof(Sample));
  std::memcpy(packet.bytes.data(), samples.data(), packet.bytes.size());
  // A frame is one sample per channel, so the frame count is the sample count over the channel
  // count.
  packet.frames = static_cast<UINT32>(samples.size() / channels);
  packet.flags = flags;
  return packet;
}

// `frames` stereo frames of left/right.
std::vector<float> stereo(uint32_t frames, float left, float right) {
  std::vector<float> out;
  for (uint32_t i = 0; i < frames; ++i) out.insert(out.end(), {left, right});
  return out;
}

// What the callback was handed, in order, and on which thread.
class Deliveries {
 public:
  struct Delivery {
    std::vector<float> samples;
    DWORD thread = 0;
    int packet_size_calls = 0;  // of the fake device, when the delivery came
  };

  PcmCallback callback(const test::FakeCaptureClient* device = nullptr) {
    return [this, device](const float* samples, uint32_t frames) {
      // Copies the samples before the callback returns; the thread id lets a test check later that
      // the capture thread has ended.
      Delivery delivery{{samples, samples + static_cast<size_t>(frames) * kChannels},
                        GetCurrentThreadId(),
                        device != nullptr ? device->packet_size_calls() : 0};
      {
        const std::lock_guard lock(mutex_);
        deliveries_.push_back(std::move(delivery));
      }
      // Notified after the lock is released, so a waiter in first() can take the lock at once.
      arrived_.notify_all();
    };
  }

  // The first `count` deliveries; fewer when they did not come within 10 s.
  std::vector<Delivery> first(size_t count) {
    std::unique_lock lock(mutex_);
    // Returns after 10 s or once enough deliveries have arrived; the copy below takes whatever
    // came, capped at count.
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return deliveries_.size() >= count; });
    return {deliveries_.begin(), deliveries_.begin() + static_cast<ptrdiff_t>(std::min(count, deliveries_.size()))};
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Delivery> deliveries_;
};

// A WasapiCapture on a fake stream of `mix_format`, its deliveries and its log.
// Members are destroyed capture first: its thread is joined before the rest goes.
struct Rig {
  explicit Rig(const WAVEFORMATEXTENSIBLE& mix_format) {
    // Attach adopts the pointer without calling AddRef.
    client.Attach(new FakeAudioClient(mix_format));
    // The factory wraps the same fake on each call, so the test inspects and breaks the very
    // client the capture uses; the lambda captures this, so the Rig must outlive the capture,
    // which the member order gives.
    capture = std::make_unique<WasapiCapture>([this] { return ComPtr<IAudioClient>(client.Get()); });
  }
  // Initialised with a recording callback.
  bool open() {
    if (!capture->initialize()) return false;
    // The callback is given the fake's capture client so each delivery records its packet-size
    // call count.
    capture->set_callback(deliveries.callback(&client->capture()));
    return true;
  }

  test::LogCapture log;
  ComPtr<FakeAudioClient> client;
  Deliveries deliveries;
  std::unique_ptr<WasapiCapture> capture;
};

bool thread_has_ended(DWORD id) {
  HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
  // A null handle is taken as a thread that is gone; a zero-timeout wait on a live handle tests
  // whether the thread has exited.
  if (thread == nullptr) return true;  // no longer exists
  const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended;
}

TEST(WasapiCaptureTest, MixFormatsAreReadAndConvertedToStereoFloat) {
  struct Case {
    const char* name;
    WAVEFORMATEXTENSIBLE format;
    FakePacket packet;
    std::string log;
    std::vector<float> expected;
  };
  // Each case sets the mix format, one queued device packet, the format line expected in the log
  // and the stereo float the first delivery must hold.
  const Case cases[] = {
      {"float stereo",
       kFloatStereo,
       packet_of<float>({0.5f, -0.25f, 1.0f, -1.0f}, 2),
       "48000Hz, 2ch, 32bit, block_align=8, float=true",
       {0.5f, -0.25f, 1.0f, -1.0f}},
      {"extensible PCM 16-bit",
       extensible_format(KSDATAFORMAT_SUBTYPE_PCM, 48000, 2, 16, 16),
       packet_of<int16_t>({16384, -32768, -16384, 32767}, 2),
       "48000Hz, 2ch, 16bit, block_align=4, float=false",
       {0.5f, -1.0f, -0.5f, 32767.0f / 32768.0f}},
      // The low byte of a 24-in-32 sample is padding, whatever it holds.
      {"extensible 24 valid bits in 32",
       extensible_format(KSDATAFORMAT_SUBTYPE_PCM, 48000, 2, 32, 24),
       packet_of<int32_t>({0x40000000, INT32_MIN, 0x2000007F, 0x7F}, 2),
       "48000Hz, 2ch, 24bit, block_align=8, float=false",
       {0.5f, -1.0f, 0.25f, 0.0f}},
      // 5.1 at 44.1 kHz: front left/right kept, resampled to 48 kHz
      // (440 device frames reach 479 target frames).
      {"extensible float 5.1 at 44100", extensible_format(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 44100, 6, 32, 32),
       [] {
         std::vector<float> samples;
         for (int i = 0; i < 440; ++i) samples.insert(samples.end(), {0.25f, -0.25f, 0.9f, 0.9f, 0.9f, 0.9f});
         return packet_of(samples, 6);
       }(),
       "44100Hz, 6ch, 32bit, block_align=24, float=true", stereo(479, 0.25f, -0.25f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.format);
    ASSERT_TRUE(rig.open()) << rig.log.dump();
    EXPECT_TRUE(rig.log.contains("WasapiCapture: device mix format: " + c.log)) << rig.log.dump();
    // Queued before start(), so the packet is already there when the capture thread first drains.
    rig.client->queue({c.packet});
    ASSERT_TRUE(rig.capture->start());
    // Waits at most 10 s; an empty result fails the size check instead of hanging the test.
    const auto deliveries = rig.deliveries.first(1);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].samples, c.expected);
  }
}

TEST(WasapiCaptureTest, InitializeOpensASharedEventDrivenLoopbackOnTheMixFormat) {
  const WAVEFORMATEXTENSIBLE mix = extensible_format(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 44100, 6, 32, 32);
  Rig rig(mix);
  ASSERT_TRUE(rig.open()) << rig.log.dump();
  EXPECT_EQ(rig.client->share_mode, AUDCLNT_SHAREMODE_SHARED);
  // Both flags are required together: a loopback of the render stream, signalled through the event
  // handle checked below.
  EXPECT_EQ(rig.client->stream_flags, DWORD{AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK});
  // Only the WAVEFORMATEX part is compared: initialize() must pass the device's own mix format,
  // not a converted one.
  EXPECT_EQ(std::memcmp(&rig.client->initialized_format, &mix.Format, sizeof(WAVEFORMATEX)), 0);
  EXPECT_NE(rig.client->event, nullptr);
  EXPECT_TRUE(rig.log.contains("info: WasapiCapture: initialized loopback (44100Hz, 6ch)")) << rig.log.dump();
}

TEST(WasapiCaptureTest, InitializeFailuresAreLogged) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioClient&)> break_client;
    std::string log;
  };
  // Each case breaks one step of initialize(); the expected log names that step, and no success
  // line may follow it.
  const Case cases[] = {
      {"GetMixFormat fails", [](FakeAudioClient& c) { c.mix_format_result = E_OUTOFMEMORY; },
       "error: WasapiCapture: GetMixFormat failed"},
      {"GetMixFormat gives no format", [](FakeAudioClient& c) { c.null_mix_format = true; },
       "error: WasapiCapture: GetMixFormat failed"},
      {"Initialize refuses the format", [](FakeAudioClient& c) { c.initialize_result = AUDCLNT_E_UNSUPPORTED_FORMAT; },
       "error: WasapiCapture: Initialize failed (0x88890008)"},
      {"SetEventHandle fails", [](FakeAudioClient& c) { c.set_event_result = E_INVALIDARG; },
       "error: WasapiCapture: SetEventHandle failed (0x80070057)"},
      {"GetService fails", [](FakeAudioClient& c) { c.service_result = E_NOINTERFACE; },
       "error: WasapiCapture: GetService(CaptureClient) failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(kFloatStereo);
    // Breaks the fake after the Rig built it but before initialize() uses it.
    c.break_client(*rig.client.Get());
    EXPECT_FALSE(rig.capture->initialize());
    EXPECT_TRUE(rig.log.contains(c.log)) << rig.log.dump();
    EXPECT_FALSE(rig.log.contains("initialized loopback")) << rig.log.dump();
    // Nothing to start on a stream that did not open.
    EXPECT_FALSE(rig.capture->start());
    // The fake counts Start calls; zero shows that start() refused before touching the stream.
    EXPECT_EQ(rig.client->starts, 0);
  }
}

TEST(WasapiCaptureTest, WithoutAnAudioClientNothingOpensOrStarts) {
  // A factory returning an empty ComPtr: initialize() and start() fail, and stop() must still
  // return.
  WasapiCapture capture([] { return ComPtr<IAudioClient>(); });
  EXPECT_FALSE(capture.initialize());
  EXPECT_FALSE(capture.start());
  capture.stop();
}

TEST(WasapiCaptureTest, SilentBuffersAreDeliveredAsZeros) {
  Rig rig(kFloatStereo);
  ASSERT_TRUE(rig.open());
  // The buffer holds ±0.75, but the silent flag makes the capture deliver zeros of the same
  // length.
  rig.client->queue({packet_of(stereo(480, 0.75f, -0.75f), 2, AUDCLNT_BUFFERFLAGS_SILENT)});
  ASSERT_TRUE(rig.capture->start());
  const auto deliveries = rig.deliveries.first(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].samples, stereo(480, 0.0f, 0.0f));
}

// The event fires once for three packets: all three come before the next
// wait, so no timeout silence falls between them.
TEST(WasapiCaptureTest, OneWakeDrainsEveryQueuedPacketInOrder) {
  Rig rig(kFloatStereo);
  ASSERT_TRUE(rig.open());
  rig.client->queue({packet_of(stereo(100, 0.1f, 0.1f), 2), packet_of(stereo(200, 0.2f, 0.2f), 2),
                     packet_of(stereo(300, 0.3f, 0.3f), 2)});
  ASSERT_TRUE(rig.capture->start());
  // Four deliveries: the three packets in queue order, then one block of silence once the queue is
  // empty.
  const auto deliveries = rig.deliveries.first(4);
  ASSERT_EQ(deliveries.size(), 4u);
  EXPECT_EQ(deliveries[0].samples, stereo(100, 0.1f, 0.1f));
  EXPECT_EQ(deliveries[1].samples, stereo(200, 0.2f, 0.2f));
  EXPECT_EQ(deliveries[2].samples, stereo(300, 0.3f, 0.3f));
  EXPECT_EQ(deliveries[3].samples, stereo(LoopbackCapture::kSilenceFrames, 0.0f, 0.0f));
}

TEST(WasapiCaptureTest, AQuietDeviceGetsTargetFormatSilenceAfterEachWait) {
  // At 44.1 kHz too: the silence is made at the target rate, not resampled.
  Rig rig(plain_format(WAVE_FORMAT_IEEE_FLOAT, 44100, 1, 32));
  ASSERT_TRUE(rig.open());
  ASSERT_TRUE(rig.capture->start());
  // Two deliveries show that the silence repeats, each one kSilenceFrames stereo frames of zeros.
  const auto deliveries = rig.deliveries.first(2);
  ASSERT_EQ(deliveries.size(), 2u);
  for (const auto& delivery : deliveries) {
    EXPECT_EQ(delivery.samples, stereo(LoopbackCapture::kSilenceFrames, 0.0f, 0.0f));
  }
}

// A wait whose drain failed adds no silence: the device is in trouble, not quiet.
TEST(WasapiCaptureTest, AFailedDrainDeliversNoSilence) {
  Rig rig(kFloatStereo);
  ASSERT_TRUE(rig.open());
  // Makes the next three packet-size queries fail.
  rig.client->capture().fail_next_packet_size(3);
  ASSERT_TRUE(rig.capture->start());
  const auto deliveries = rig.deliveries.first(1);
  ASSERT_EQ(deliveries.size(), 1u);
  // Three failed drains, then the one that found the device quiet.
  EXPECT_EQ(deliveries[0].packet_size_calls, 4);
  EXPECT_EQ(deliveries[0].samples, stereo(LoopbackCapture::kSilenceFrames, 0.0f, 0.0f));
}

TEST(WasapiCaptureTest, WithoutACallbackPacketsAreStillReleased) {
  Rig rig(kFloatStereo);
  // initialize() without set_callback, so the capture thread runs with no callback.
  ASSERT_TRUE(rig.capture->initialize());
  rig.client->queue({packet_of(stereo(10, 0.5f, 0.5f), 2), packet_of(stereo(10, 0.5f, 0.5f), 2)});
  ASSERT_TRUE(rig.capture->start());
  // wait_released returns true once the fake has seen both packets released.
  EXPECT_TRUE(rig.client->capture().wait_released(2));
}

TEST(WasapiCaptureTest, StopJoinsTheThreadAndStopsTheStreamOnce) {
  Rig rig(kFloatStereo);
  ASSERT_TRUE(rig.open());
  rig.capture->stop();  // not started: nothing to do
  EXPECT_FALSE(rig.log.contains("WasapiCapture: stopped"));

  ASSERT_TRUE(rig.capture->start());
  ASSERT_TRUE(rig.capture->start());  // already running: the same stream
  EXPECT_EQ(rig.client->starts, 1);
  EXPECT_TRUE(rig.log.contains("info: WasapiCapture: capture started")) << rig.log.dump();
  const auto deliveries = rig.deliveries.first(1);
  ASSERT_EQ(deliveries.size(), 1u);

  rig.capture->stop();
  // The delivery's thread id is the capture thread's; stop() must have joined it before returning.
  EXPECT_TRUE(thread_has_ended(deliveries[0].thread));
  EXPECT_EQ(rig.client->stops, 1);
  EXPECT_TRUE(rig.log.contains("info: WasapiCapture: stopped")) << rig.log.dump();
  // A second stop() must not stop the stream again.
  rig.capture->stop();
  EXPECT_EQ(rig.client->stops, 1);

  // It starts again after a stop.
  ASSERT_TRUE(rig.capture->start());
  EXPECT_EQ(rig.client->starts, 2);
  // Deliveries keeps what came before stop(), so this counts from the first start.
  EXPECT_EQ(rig.deliveries.first(2).size(), 2u);
}

TEST(WasapiCaptureTest, StartFailureIsLoggedAndLeavesNothingRunning) {
  Rig rig(kFloatStereo);
  ASSERT_TRUE(rig.open());
  // Start is made to fail after a successful initialize().
  rig.client->start_result = AUDCLNT_E_DEVICE_INVALIDATED;
  EXPECT_FALSE(rig.capture->start());
  EXPECT_TRUE(rig.log.contains("error: WasapiCapture: Start failed (0x88890004)")) << rig.log.dump();
  EXPECT_FALSE(rig.log.contains("capture started"));
  rig.capture->stop();
  // No stream was started, so stop() must not call Stop.
  EXPECT_EQ(rig.client->stops, 0);
}

// The system's default render device, where it offers a loopback (Wine may not).
TEST(WasapiCaptureTest, DefaultRenderDeviceDeliversStereoFloat) {
  test::LogCapture log;
  std::unique_ptr<LoopbackCapture> capture = LoopbackCapture::Create();
  ASSERT_NE(capture, nullptr);
  // A system without a loopback of the default device skips the test instead of failing it.
  if (!capture->initialize()) GTEST_SKIP() << "no loopback of the default render device here:\n" << log.dump();
  Deliveries deliveries;
  capture->set_callback(deliveries.callback());
  ASSERT_TRUE(capture->start()) << log.dump();
  const auto first = deliveries.first(1);
  capture->stop();
  ASSERT_EQ(first.size(), 1u) << log.dump();
  EXPECT_FALSE(first[0].samples.empty());
  // Every delivery is made of whole stereo frames.
  EXPECT_EQ(first[0].samples.size() % kChannels, 0u);
}

}  // namespace
}  // namespace vn
