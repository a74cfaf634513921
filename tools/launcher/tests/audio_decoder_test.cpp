/*
 * Checks the audio receive path against packets that test::encode_tone makes from a pure tone. The
 * AudioDecoder tests call decode with a sequence number for each packet, then check the decoder's
 * counts and the length of its interleaved stereo output. They also measure the left channel with
 * dominant_frequency_hz and rms_dbfs to show that the tone survives loss, reordering, a sequence
 * wrap and packets libopus refuses. The last test drives AudioListener with packet headers and
 * arrival times, and a WavWriter is attached. It then checks the listener's last-second level and
 * frequency, its arrival-offset mean and the size of the WAV file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "audio_decoder.h"
#include "audio_listener.h"
#include "test_stream.h"
#include "tone_analysis.h"

namespace vn::launcher {
namespace {

// Frames per channel in one packet; output lengths below are this times 2, because samples are
// interleaved left/right.
constexpr size_t kFrame = AudioDecoder::kPacketSamples;

// A failure to create the decoder is reported as a test failure carrying create's error text.
AudioDecoder make_decoder() {
  std::string error;
  std::optional<AudioDecoder> decoder = AudioDecoder::create(error);
  EXPECT_TRUE(decoder) << error;
  return std::move(*decoder);
}

// Even indices hold the left channel of the interleaved output, which is what the tone analysis is
// run on.
std::vector<float> left_of(const std::vector<float>& interleaved) {
  std::vector<float> left;
  for (size_t i = 0; i < interleaved.size(); i += 2) left.push_back(interleaved[i]);
  return left;
}

// Delivers `order` (sequence numbers, indices into `packets`) and returns
// the whole output.
std::vector<float> play(AudioDecoder& decoder, const std::vector<std::vector<uint8_t>>& packets,
                        const std::vector<uint32_t>& order, uint32_t first_sequence = 0) {
  std::vector<float> out;
  for (const uint32_t index : order) decoder.decode(first_sequence + index, packets.at(index), out);
  return out;
}

// Indices 0..count-1 in ascending order, with the lost ones skipped, so each loss shows up to the
// decoder as a hole in the sequence.
std::vector<uint32_t> all_but(size_t count, const std::set<uint32_t>& lost) {
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < count; ++i) {
    if (!lost.contains(i)) order.push_back(i);
  }
  return order;
}

TEST(LauncherAudioDecoder, DecodesAToneAndConcealsLostPacketsKeepingItsTiming) {
  const auto packets = test::encode_tone(1000, 0.5f, 150);
  struct Case {
    const char* what;
    std::set<uint32_t> lost;
    uint64_t gaps;
    uint64_t concealed;
  };
  // With 13 consecutive packets lost, each one counts as a gap but concealment stops at
  // kMaxConcealedPackets, so the output is shorter than the stream.
  const Case cases[] = {
      {"no loss", {}, 0, 0},
      {"one packet", {100}, 1, 1},
      {"three apart and a pair", {40, 80, 120, 121}, 4, 4},
      {"longer than concealment covers",
       {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32},
       13,
       AudioDecoder::kMaxConcealedPackets},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioDecoder decoder = make_decoder();
    const std::vector<float> pcm = play(decoder, packets, all_but(packets.size(), c.lost));
    const AudioDecoder::Counts& counts = decoder.counts();
    EXPECT_EQ(counts.packets, packets.size() - c.lost.size());
    EXPECT_EQ(counts.gaps, c.gaps);
    EXPECT_EQ(counts.concealed, c.concealed);
    EXPECT_EQ(counts.late, 0u);
    EXPECT_EQ(counts.decode_errors, 0u);
    // Each decoded packet and each concealed one adds kFrame frames of 2 samples; a missing packet
    // beyond the concealment limit adds nothing.
    EXPECT_EQ(pcm.size(), (counts.packets + counts.concealed) * kFrame * 2);

    // The last second: still the 1 kHz tone, at about its level (-9 dBFS).
    const std::vector<float> left = left_of(pcm);
    // 48000 left samples is one second at 48 kHz.
    const std::span<const float> last_second = std::span(left).last(48000);
    EXPECT_NEAR(dominant_frequency_hz(last_second, 48000).value_or(0), 1000, 5);
    // A sine of amplitude 0.5 has an RMS of 0.5/√2 ≈ 0.354, which is about -9.03 dBFS.
    EXPECT_NEAR(rms_dbfs(last_second), 20 * std::log10(0.5 / std::sqrt(2.0)), 1.0);
  }
}

TEST(LauncherAudioDecoder, DiscardsLateAndRepeatedPacketsAndFollowsTheSequenceThroughItsWrap) {
  const auto packets = test::encode_tone(440, 0.3f, 10);
  AudioDecoder decoder = make_decoder();
  std::vector<float> out;
  // Starts wherever the first packet says; wraps from 0xFFFFFFFF to 0.
  const uint32_t start = 0xFFFFFFFDu;
  // Indices 0, 1 and 2 are sequences FFFFFFFD..FFFFFFFF and index 4 is sequence 1, so sequence 0
  // (index 3) is skipped: one gap, one concealed packet.
  for (uint32_t i : {0u, 1u, 2u, 4u}) decoder.decode(start + i, packets[i], out);
  const size_t before = out.size();
  decoder.decode(start + 3, packets[3], out);  // arrives after its place was concealed
  decoder.decode(start + 4, packets[4], out);  // repeated
  decoder.decode(start + 1, packets[1], out);
  EXPECT_EQ(out.size(), before) << "nothing played for discarded packets";
  decoder.decode(start + 5, packets[5], out);
  EXPECT_EQ(decoder.counts().packets, 5u);
  EXPECT_EQ(decoder.counts().gaps, 1u);
  EXPECT_EQ(decoder.counts().concealed, 1u);
  EXPECT_EQ(decoder.counts().late, 3u);
  // Five packets decoded plus one concealed make six packets of output; the three late ones add
  // nothing.
  EXPECT_EQ(out.size(), 6 * kFrame * 2);
}

TEST(LauncherAudioDecoder, PacketsLibopusRefusesAreCountedAndConcealed) {
  const auto packets = test::encode_tone(1000, 0.5f, 4);
  // A code 1 packet (two frames of equal size) with an odd payload, and an
  // empty packet; neither may stop the stream.
  const std::vector<std::vector<uint8_t>> broken = {std::vector<uint8_t>(40, 0x01), {}};
  AudioDecoder decoder = make_decoder();
  std::vector<float> out;
  decoder.decode(0, packets[0], out);
  decoder.decode(1, broken[0], out);
  decoder.decode(2, broken[1], out);
  decoder.decode(3, packets[3], out);
  // The refused packets count as decode errors, not as packets. Their sequence numbers are
  // consecutive, so there are no gaps.
  EXPECT_EQ(decoder.counts().decode_errors, 2u);
  EXPECT_EQ(decoder.counts().packets, 2u);
  EXPECT_EQ(decoder.counts().gaps, 0u);
  EXPECT_EQ(out.size(), 4 * kFrame * 2) << "each refused packet concealed by one packet's worth";
}

TEST(LauncherAudioListener, ReportsTheLastSecondWritesTheWavAndTracksArrivalOffsets) {
  const auto packets = test::encode_tone(5000, 0.25f, 120);
  const auto path = std::filesystem::temp_directory_path() /
                    ("vn_launcher_listener_" + std::to_string(std::random_device{}()) + ".wav");
  WavWriter wav;
  std::string error;
  ASSERT_TRUE(wav.open(path.string(), error)) << error;
  AudioListener listener(make_decoder(), &wav);
  EXPECT_FALSE(listener.level_dbfs().has_value()) << "nothing heard yet";
  EXPECT_FALSE(listener.dominant_hz().has_value());

  network::PacketHeader header;
  for (uint32_t i = 0; i < packets.size(); ++i) {
    if (i == 60) continue;  // lost
    header.frame_id = i;
    header.timestamp_us = 5'000'000 + uint64_t{i} * 10'000;
    // frame_id is the sequence number and timestamps are 10 ms apart. Arrival is 3 ms after the
    // timestamp for even packets and 4 ms after for odd ones.
    listener.on_packet(header, packets[i], header.timestamp_us + 3'000 + (i % 2) * 1'000);
  }
  EXPECT_EQ(listener.counts().gaps, 1u);
  // 119 decoded packets plus the one concealed in place of packet 60.
  EXPECT_EQ(listener.frames_heard(), 120 * kFrame);
  EXPECT_NEAR(listener.dominant_hz().value_or(0), 5000, 25);
  EXPECT_NEAR(listener.level_dbfs().value_or(-200), 20 * std::log10(0.25 / std::sqrt(2.0)), 1.0);
  // 59 even packets 3 ms late, 60 odd ones 4 ms.
  EXPECT_NEAR(listener.arrival_offset().mean_ms().value_or(0), (59 * 3.0 + 60 * 4.0) / 119, 1e-9);
  ASSERT_TRUE(wav.close(error)) << error;
  // 44 header bytes plus 4 bytes per frame for all 120 packets' worth of audio.
  EXPECT_EQ(std::filesystem::file_size(path), 44 + 120 * kFrame * 4);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace vn::launcher
