/*
 * Drives AudioPacketizer with synthetic 48 kHz stereo PCM and checks what reaches the packet sink.
 * Each 480-frame block becomes one sealed, single-packet audio batch in frame_id order, partial
 * blocks wait for more frames, and a keyless Encryption sends nothing while the sequence still
 * advances. The fixture initialises one OpusEncoder and keys one Encryption before each test, and
 * its sink records every batch it is handed. The last test runs the same path through
 * AudioPipeline, fed by a fake loopback capture, and checks that start() fails without a usable
 * capture.
 */
#include "audio/audio_packetizer.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <numbers>
#include <memory>
#include <vector>

#include "audio/audio_pipeline.h"
#include "support/fake_loopback_capture.h"
#include "support/log_capture.h"

namespace vn {
namespace {

// The same bytes key the fixture's Encryption and open the payloads in the first test, so a
// payload only opens if it was sealed with this key.
constexpr std::array<uint8_t, network::Encryption::kKeySize> kAudioKey{3, 1, 4, 1, 5, 9, 2, 6};

// Interleaved stereo zeros: two floats per frame.
std::vector<float> silence(uint32_t frames) { return std::vector<float>(frames * 2, 0.0f); }

// A half-amplitude tone at a 48 kHz sample rate, with the same value on both channels, so the
// encoder gets input that is not silence.
std::vector<float> sine(uint32_t frames, double hz) {
  std::vector<float> samples(frames * 2);
  for (uint32_t f = 0; f < frames; ++f) {
    samples[f * 2] = samples[f * 2 + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * f / 48000.0));
  }
  return samples;
}

class AudioPacketizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(encoder_.initialize());
    ASSERT_TRUE(encryption_.set_key(kAudioKey.data(), kAudioKey.size()));
  }

  AudioPacketizer::PacketSink sink() {
    return [this](const std::vector<network::Packet>& batch) { batches_.push_back(batch); };
  }

  OpusEncoder encoder_;
  network::Encryption encryption_;
  std::vector<std::vector<network::Packet>> batches_;
};

TEST_F(AudioPacketizerTest, FiftyMillisecondsOfSilenceAreFiveSealedPacketsInSequence) {
  AudioPacketizer packetizer(encoder_, encryption_, sink());
  // 2400 frames at 48 kHz are 50 ms; blocks of 10 ms, or 480 frames, give five packets, one batch
  // each.
  packetizer.on_pcm(silence(2400).data(), 2400);
  ASSERT_EQ(batches_.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    ASSERT_EQ(batches_[i].size(), 1u);
    const network::Packet& packet = batches_[i][0];
    EXPECT_EQ(packet.header.stream_type, network::kStreamAudio);
    EXPECT_EQ(packet.header.frame_id, i);
    EXPECT_EQ(packet.header.packet_index, 0);
    EXPECT_EQ(packet.header.packet_count, 1);
    EXPECT_EQ(packet.header.flags, network::kFlagAudio);
    EXPECT_GT(packet.header.timestamp_us, 0u);

    // Opens with the audio key to an Opus packet of 10 ms of stereo.
    ASSERT_GT(packet.payload.size(), network::Encryption::kTagSize);
    // The plaintext is the payload less the authentication tag; the serialized header is passed to
    // the opener along with the payload.
    std::vector<uint8_t> opus(packet.payload.size() - network::Encryption::kTagSize);
    const auto wire = packet.header.serialize();
    ASSERT_TRUE(network::open_sealed_packet(kAudioKey, wire, packet.payload, opus.data()));
    EXPECT_EQ(opus_packet_get_nb_samples(opus.data(), static_cast<opus_int32>(opus.size()), 48000), 480);
  }
  EXPECT_EQ(packetizer.packets_sent(), 5u);
}

TEST_F(AudioPacketizerTest, FramesAccumulateUntilTenMillisecondsAreThere) {
  AudioPacketizer packetizer(encoder_, encryption_, sink());
  const auto tone = sine(1000, 1000.0);
  // Running totals: 400 frames, then 479, one short of a block, then 480 for the first packet and
  // 980 for the second.
  const uint32_t deliveries[] = {100, 100, 100, 100, 79, 1, 500};
  const size_t packets_after[] = {0, 0, 0, 0, 0, 1, 2};
  size_t offset = 0;
  for (size_t i = 0; i < std::size(deliveries); ++i) {
    packetizer.on_pcm(&tone[offset * 2], deliveries[i]);
    // Wrapping the offset at 400 keeps every read inside the 1000-frame tone: the largest read is
    // 500 frames from offset 80.
    offset = (offset + deliveries[i]) % 400;
    EXPECT_EQ(batches_.size(), packets_after[i]) << "after delivery " << i;
  }
  // 980 frames in all: two packets, 20 frames waiting for the next.
  packetizer.on_pcm(tone.data(), 459);
  EXPECT_EQ(batches_.size(), 2u);
  packetizer.on_pcm(tone.data(), 1);
  EXPECT_EQ(batches_.size(), 3u);
}

TEST_F(AudioPacketizerTest, WithoutAKeyNothingIsQueuedAndBadCallbacksAreIgnored) {
  network::Encryption no_key;
  test::LogCapture log;
  AudioPacketizer packetizer(encoder_, no_key, sink());
  packetizer.on_pcm(silence(960).data(), 960);
  // A null buffer and a zero frame count are both logged as a bad callback and add nothing.
  packetizer.on_pcm(nullptr, 480);
  packetizer.on_pcm(silence(1).data(), 0);
  EXPECT_TRUE(batches_.empty());
  EXPECT_EQ(packetizer.packets_sent(), 0u);
  // The packets were encoded: the sequence moved on, so the launcher sees the gap.
  EXPECT_EQ(packetizer.next_sequence(), 2u);
  EXPECT_TRUE(log.contains("Audio: bad capture callback pcm=")) << log.dump();
}

TEST_F(AudioPacketizerTest, ThePipelineRunsTheCaptureIntoTheSinkAndStopsIt) {
  auto capture = std::make_unique<test::FakeLoopbackCapture>();
  test::FakeLoopbackCapture& device = *capture;
  AudioPipeline pipeline(std::move(capture));
  // 960 delivered frames make two 480-frame blocks, so two batches reach the sink.
  ASSERT_TRUE(pipeline.start(encryption_, sink()));
  device.deliver(sine(960, 440.0));
  EXPECT_EQ(pipeline.packets_sent(), 2u);
  EXPECT_EQ(batches_.size(), 2u);
  test::LogCapture log;
  pipeline.stop();
  EXPECT_FALSE(device.running());
  EXPECT_TRUE(log.contains("info: OpusEncoder: shutdown")) << log.dump();
  pipeline.stop();  // harmless twice

  // A capture that cannot open, or none at all: no pipeline.
  auto closed = std::make_unique<test::FakeLoopbackCapture>();
  // initialize_ok set to false makes the fake fail to open, so start() must report false.
  closed->initialize_ok = false;
  EXPECT_FALSE(AudioPipeline(std::move(closed)).start(encryption_, sink()));
  EXPECT_FALSE(AudioPipeline(nullptr).start(encryption_, sink()));
}

}  // namespace
}  // namespace vn
