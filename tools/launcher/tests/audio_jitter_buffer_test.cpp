/*
 * Exercises AudioJitterBuffer, which takes packets by sequence number and arrival time through
 * push, decodes them with its AudioDecoder, and fills interleaved stereo buffers of any size
 * through pull. Device imitates a sound device that ticks every 10 ms, pushing that tick's
 * arrivals and pulling one packet's worth. The expected output is built independently: silence for
 * the ticks spent filling, followed by what a fresh decoder makes of exactly the packets that
 * should play. That output is compared sample for sample, so concealment inside the buffer must
 * match the decoder's own. Separate tests cover depth reporting, odd pull sizes, overflow
 * trimming, a sender running fast, underrun recovery, delay clamping, oversize packets and
 * concurrent push and pull.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "audio_jitter_buffer.h"
#include "test_stream.h"
#include "tone_analysis.h"

namespace vn::launcher {
namespace {

using Packets = std::vector<std::vector<uint8_t>>;

// Frames in one packet; the depth figures asserted below (four packets reported as 40 ms) make
// each packet 10 ms.
constexpr size_t kFrame = AudioJitterBuffer::kPacketFrames;
// Floats one packet of interleaved stereo takes, which is also the size of each Device pull.
constexpr size_t kPacketFloats = kFrame * AudioJitterBuffer::kChannels;
constexpr double kToneHz = 1000;

// Encoded once and shared by every test: 400 packets of a 1 kHz tone at amplitude 0.5.
const Packets& tone() {
  static const Packets packets = test::encode_tone(kToneHz, 0.5f, 400);
  return packets;
}

AudioDecoder make_decoder() {
  std::string error;
  std::optional<AudioDecoder> decoder = AudioDecoder::create(error);
  EXPECT_TRUE(decoder) << error;
  return std::move(*decoder);
}

std::vector<float> zeros(size_t packets) {
  return std::vector<float>(packets * kPacketFloats, 0.0f);
}

void append(std::vector<float>& to, const std::vector<float>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// What a decoder given `indices` of `packets` in that order outputs.
std::vector<float> decoded(const Packets& packets, const std::vector<uint32_t>& indices, uint32_t first_sequence = 0) {
  AudioDecoder decoder = make_decoder();
  std::vector<float> pcm;
  for (const uint32_t index : indices) decoder.decode(first_sequence + index, packets.at(index), pcm);
  return pcm;
}

std::vector<uint32_t> range(uint32_t first, uint32_t end) {
  std::vector<uint32_t> indices;
  for (uint32_t i = first; i < end; ++i) indices.push_back(i);
  return indices;
}

// Requires at least last_frames frames of output. 24000 frames, as the callers pass, is the last
// half second at 48 kHz.
double dominant_hz(const std::vector<float>& interleaved, size_t last_frames) {
  std::vector<float> left;
  for (size_t i = interleaved.size() - last_frames * 2; i < interleaved.size(); i += 2) left.push_back(interleaved[i]);
  return dominant_frequency_hz(left, 48000).value_or(0);
}

// A sound device at 10 ms a tick: each tick pushes the packets arriving then
// and pulls one packet's worth.
class Device {
 public:
  // Arrival time in microseconds is tick × 10 000. packets_ is kept by reference, so the vector
  // passed in must outlive the Device.
  explicit Device(AudioJitterBuffer::Delay delay = {}, uint32_t first_sequence = 0, const Packets& packets = tone())
      : buffer_(make_decoder(), delay), first_(first_sequence), packets_(packets) {}

  void push(uint32_t index) {
    buffer_.push(first_ + index, packets_.at(index), uint64_t(tick_) * 10'000);
  }
  void pull() {
    // Prefilled with 1.0 so that any sample pull leaves unwritten breaks the comparison with the
    // zeros of silence.
    std::vector<float> out(kPacketFloats, 1.0f);
    buffer_.pull(out);
    append(output_, out);
    ++tick_;
  }
  void tick(const std::vector<uint32_t>& arriving) {
    for (const uint32_t index : arriving) push(index);
    pull();
  }

  AudioJitterBuffer& buffer() { return buffer_; }
  AudioJitterBuffer::Counts counts() const { return buffer_.stats().counts; }
  const std::vector<float>& output() const { return output_; }

 private:
  AudioJitterBuffer buffer_;
  uint32_t first_;
  const Packets& packets_;
  int tick_ = 0;
  std::vector<float> output_;
};

TEST(LauncherAudioJitterBuffer, PlaysInSequenceOrderAtTheTargetDelayConcealingWhatMissesItsTurn) {
  constexpr uint32_t kPackets = 100;
  struct Case {
    const char* what;
    std::map<uint32_t, int> arrival_tick;  // index -> tick; otherwise tick = index, -1: lost
    std::vector<std::pair<uint32_t, int>> repeated;  // pushed again at that tick
    std::set<uint32_t> emptied;                      // sent as empty packets
    uint32_t first_sequence = 0;
    uint32_t target_ms = 40;
    AudioJitterBuffer::Counts counts;
  };
  // Packet k's turn is tick k + 3 with the 40 ms target: in time up to then.
  const Case cases[] = {
      {"in order", {}, {}, {}, 0, 40, {.played = 100}},
      {"reordered in time, the first two swapped",
       {{0, 1}, {1, 0}, {10, 12}, {30, 33}, {31, 32}},
       {},
       {},
       0,
       40,
       {.played = 100}},
      {"lost", {{20, -1}, {50, -1}, {51, -1}}, {}, {}, 0, 40, {.played = 97, .concealed = 3}},
      {"late", {{40, 44}, {60, 90}}, {}, {}, 0, 40, {.played = 98, .concealed = 2, .late = 2}},
      {"repeated while buffered and after playing", {}, {{15, 16}, {70, 80}}, {}, 0, 40,
       {.played = 100, .late = 1, .duplicates = 1}},
      {"an empty packet", {}, {}, {25}, 0, 40, {.played = 99, .concealed = 1}},
      {"sequence wrap with a loss and a reorder across it",
       {{47, -1}, {50, 52}, {51, 51}},
       {},
       {},
       0xFFFFFFFFu - 49,
       40,
       {.played = 99, .concealed = 1}},
      {"target 25 ms: whole packets", {{5, 7}}, {}, {}, 0, 25, {.played = 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Packets packets = tone();
    for (const uint32_t index : c.emptied) packets[index].clear();
    // Ticks of silence before the first packet plays: ceil(target/10) - 1, which is 3 for 40 ms
    // and 2 for 25 ms. Packet k pushed at tick k therefore plays at tick k + prefill_ticks.
    const uint32_t prefill_ticks = (c.target_ms + 9) / 10 - 1;
    const int ticks = int(kPackets + prefill_ticks);

    std::map<int, std::vector<uint32_t>> arrivals;
    std::vector<uint32_t> in_time;
    for (uint32_t index = 0; index < kPackets; ++index) {
      const auto changed = c.arrival_tick.find(index);
      const int tick = changed == c.arrival_tick.end() ? int(index) : changed->second;
      if (tick < 0) continue;
      arrivals[tick].push_back(index);
      // A packet is played only if it arrived by its turn. Late and lost packets are left out, so
      // the reference decoder sees the same holes and conceals them as the buffer does.
      if (tick <= int(index + prefill_ticks)) in_time.push_back(index);
    }
    // Repeats are pushed on top of the normal arrivals and do not change what is expected to play.
    for (const auto& [index, tick] : c.repeated) arrivals[tick].push_back(index);

    // Target from the case, maximum 100 ms.
    Device device({c.target_ms, 100}, c.first_sequence, packets);
    // Cases: packet 40 arrives at 44, past its turn at 43, so it is late. Packet 15 repeated at 16
    // is still buffered and counts as a duplicate, while 70 repeated at 80 has already played and
    // counts as late. The wrap case puts index 49 at 0xFFFFFFFF, so 50 and 51 cross to 0 and 1.
    for (int tick = 0; tick < ticks; ++tick) device.tick(arrivals[tick]);

    std::vector<float> expected = zeros(prefill_ticks);
    append(expected, decoded(packets, in_time, c.first_sequence));
    ASSERT_EQ(expected.size(), device.output().size());
    EXPECT_TRUE(device.output() == expected);
    EXPECT_NEAR(dominant_hz(device.output(), 24000), kToneHz, 1.0);

    const AudioJitterBuffer::Counts counts = device.counts();
    EXPECT_EQ(counts.played, c.counts.played);
    EXPECT_EQ(counts.concealed, c.counts.concealed);
    EXPECT_EQ(counts.late, c.counts.late);
    EXPECT_EQ(counts.duplicates, c.counts.duplicates);
    // None of these cases fills past 100 ms or runs dry.
    EXPECT_EQ(counts.overflow_dropped, 0u);
    EXPECT_EQ(counts.underruns, 0u);
  }
}

// The first three pushes only fill the buffer and their pulls return silence. After that, four
// packets (40 ms) are buffered before each pull and three remain after it.
TEST(LauncherAudioJitterBuffer, DepthIsTheTargetBeforeEachTurnAndFillingIsSilent) {
  Device device;
  for (uint32_t index = 0; index < 3; ++index) {
    device.push(index);
    EXPECT_FALSE(device.buffer().stats().playing);
    device.pull();
  }
  EXPECT_TRUE(device.output() == zeros(3));
  for (uint32_t index = 3; index < 50; ++index) {
    device.push(index);
    EXPECT_EQ(device.buffer().stats().depth_ms, 40.0);
    device.pull();
    EXPECT_TRUE(device.buffer().stats().playing);
    EXPECT_EQ(device.buffer().stats().depth_ms, 30.0);
  }
}

// Pulls of 441, 7, 1000, 480 and 1 frames in turn, with each packet pushed
// once the device has pulled up to its start: the output is the stream,
// after the silence of filling.
TEST(LauncherAudioJitterBuffer, PullsOfAnySizeGetTheStreamInOrder) {
  // Pull sizes that neither divide nor align with a packet, so pull has to split and join packets.
  const size_t kPullFrames[] = {441, 7, 1000, 480, 1};
  AudioJitterBuffer buffer(make_decoder());
  std::vector<float> output;
  std::optional<size_t> silent_frames;
  uint32_t pushed = 0;
  for (size_t pull = 0; output.size() < 150 * kPacketFloats; ++pull) {
    const size_t pulled_frames = output.size() / 2;
    // Each packet is pushed once the pulled frames reach its start. frames × 1000 / 48 is that
    // point in microseconds at 48 kHz.
    while (pushed < 200 && pushed * kFrame <= pulled_frames) {
      buffer.push(pushed, tone()[pushed], pulled_frames * 1000 / 48);
      ++pushed;
    }
    std::vector<float> out(kPullFrames[pull % std::size(kPullFrames)] * 2, 1.0f);
    buffer.pull(out);
    append(output, out);
    // The frames pulled before the first pull that began playing; since pulls straddle packet
    // boundaries this lands between 3 and 4 packets.
    if (!silent_frames && buffer.stats().playing) silent_frames = pulled_frames;
  }
  ASSERT_TRUE(silent_frames);
  EXPECT_GE(*silent_frames, 3 * kFrame);
  EXPECT_LE(*silent_frames, 4 * kFrame);
  const std::vector<float> stream = decoded(tone(), range(0, 200));
  const auto silence_end = output.begin() + std::ptrdiff_t(*silent_frames * 2);
  EXPECT_TRUE(std::all_of(output.begin(), silence_end, [](float sample) { return sample == 0.0f; }));
  EXPECT_TRUE(std::equal(silence_end, output.end(), stream.begin()));
  EXPECT_EQ(buffer.stats().counts.underruns, 0u);
}

TEST(LauncherAudioJitterBuffer, ABurstBeyondTheMaximumIsTrimmedToTheTarget) {
  Device device;
  // Packets 0..9 arrive at ticks 0..9 and tick 10 brings nothing, leaving 8..9 buffered.
  for (uint32_t index = 0; index < 11; ++index) device.tick(index < 10 ? std::vector{index} : std::vector<uint32_t>{});
  // Ticks 3..10 played 0..7; 10..25 arrive together at tick 11. Each time the
  // depth passes 100 ms it drops to 40: at 18 (8..14 dropped), at 25 (15..21).
  for (uint32_t index = 10; index < 26; ++index) {
    device.push(index);
    EXPECT_LE(device.buffer().stats().depth_ms, 100.0);
  }
  EXPECT_EQ(device.buffer().stats().depth_ms, 40.0);
  EXPECT_EQ(device.counts().overflow_dropped, 14u);
  device.pull();
  for (uint32_t index = 26; index < 76; ++index) device.tick({index});

  // The decoder fills the numbers it did not see (as far as it conceals)
  // before 22; that is not played.
  AudioDecoder decoder = make_decoder();
  // Expected output: silence, packets 0..7, then only 22's own packet of the decoder's output for
  // 22, because the concealed packets before it are the ones that were dropped.
  std::vector<float> expected = zeros(3);
  for (uint32_t index = 0; index < 8; ++index) decoder.decode(index, tone()[index], expected);
  std::vector<float> after_gap;
  decoder.decode(22, tone()[22], after_gap);
  ASSERT_EQ(after_gap.size(), (AudioDecoder::kMaxConcealedPackets + 1) * kPacketFloats);
  expected.insert(expected.end(), after_gap.end() - kPacketFloats, after_gap.end());
  for (uint32_t index = 23; index < 76; ++index) decoder.decode(index, tone()[index], expected);
  // The reference decodes up to 75 but the device has played fewer, so it is cut to the device's
  // length.
  expected.resize(device.output().size());
  EXPECT_TRUE(device.output() == expected);

  const AudioJitterBuffer::Counts counts = device.counts();
  EXPECT_EQ(counts.concealed, 0u);
  EXPECT_EQ(counts.underruns, 0u);
  // Ticks 0..10 and one pull, then 50 ticks, make 62 pulls; 22 plays at tick 11.
  EXPECT_EQ(counts.played, 8u + 51u);  // 0..7, then 22..72 at ticks 11..61
}

TEST(LauncherAudioJitterBuffer, ASenderClockRunningAheadIsKeptUnderTheMaximum) {
  Device device;
  uint32_t next = 0;
  for (int tick = 0; tick < 300; ++tick) {
    std::vector<uint32_t> arriving{next++};
    // The sender delivers 11 packets per 100 ms while the device pulls 10, so the depth keeps
    // growing and only overflow trimming bounds it.
    if (tick % 10 == 9) arriving.push_back(next++);  // 11 packets per 100 ms
    for (const uint32_t index : arriving) {
      device.push(index);
      EXPECT_LE(device.buffer().stats().depth_ms, 100.0) << "tick " << tick;
    }
    device.pull();
  }
  const AudioJitterBuffer::Counts counts = device.counts();
  EXPECT_GT(counts.overflow_dropped, 0u);
  EXPECT_EQ(counts.underruns, 0u);
  EXPECT_EQ(counts.concealed, 0u);
  EXPECT_NEAR(dominant_hz(device.output(), 24000), kToneHz, 1.0);
}

TEST(LauncherAudioJitterBuffer, AnUnderrunIsSilentUntilTheTargetIsBuffered) {
  Device device;
  for (uint32_t index = 0; index < 30; ++index) device.tick({index});
  // Fifteen empty ticks drain the three buffered packets, then the buffer underruns and stops
  // playing.
  for (int pause = 0; pause < 15; ++pause) device.tick({});
  EXPECT_FALSE(device.buffer().stats().playing);
  for (uint32_t index = 30; index < 60; ++index) device.tick({index});

  // 0..29 play at ticks 3..32, silence at 33..47, 30 plays at 48 (30..33 arrived by then).
  const std::vector<float> stream = decoded(tone(), range(0, 60));
  std::vector<float> expected = zeros(3);
  expected.insert(expected.end(), stream.begin(), stream.begin() + 30 * kPacketFloats);
  append(expected, zeros(15));
  expected.insert(expected.end(), stream.begin() + 30 * kPacketFloats, stream.end());
  expected.resize(device.output().size());
  EXPECT_TRUE(device.output() == expected);

  const AudioJitterBuffer::Counts counts = device.counts();
  EXPECT_EQ(counts.underruns, 1u);
  EXPECT_EQ(counts.concealed, 0u);
  // 30 packets before the pause and 27 from tick 48 to 74.
  EXPECT_EQ(counts.played, 57u);
}

TEST(LauncherAudioJitterBuffer, RefusesOversizePacketsAndClampsTheDelay) {
  // A zero target is raised to 10 ms and a 5000 ms maximum is lowered to kMaxDelayMs.
  AudioJitterBuffer buffer(make_decoder(), {0, 5000});
  EXPECT_EQ(buffer.delay().target_ms, 10u);
  EXPECT_EQ(buffer.delay().max_ms, AudioJitterBuffer::kMaxDelayMs);
  // A maximum below the target is raised to the target.
  buffer.set_delay({300, 200});
  EXPECT_EQ(buffer.delay().target_ms, 300u);
  EXPECT_EQ(buffer.delay().max_ms, 300u);

  const std::vector<uint8_t> oversize(AudioJitterBuffer::kMaxPacketBytes + 1, 0xFC);
  buffer.push(0, oversize, 0);
  EXPECT_EQ(buffer.stats().counts.oversize, 1u);
  // The oversize packet is counted and not buffered.
  EXPECT_EQ(buffer.stats().depth_ms, 0.0);
}

// The network and device threads at once (meant for the sanitizer builds):
// every packet pushed is played, dropped or still buffered.
TEST(LauncherAudioJitterBuffer, PushAndPullFromTwoThreadsAccountForEveryPacket) {
  constexpr uint32_t kPackets = 400;
  AudioJitterBuffer buffer(make_decoder());
  std::thread network([&] {
    for (uint32_t index = 0; index < kPackets; ++index) {
      buffer.push(index, tone()[index], index * 10'000);
      if (index % 8 == 0) std::this_thread::yield();
    }
  });
  std::vector<float> out(kPacketFloats);
  // Pulls run concurrently with the pushes and can underrun. After the join, 400 more pulls drain
  // what is left.
  for (int pull = 0; pull < 1000; ++pull) buffer.pull(out);
  network.join();
  for (uint32_t pull = 0; pull < kPackets; ++pull) buffer.pull(out);

  const AudioJitterBuffer::Stats stats = buffer.stats();
  // depth_ms / 10 turns the buffered milliseconds back into a packet count.
  EXPECT_EQ(stats.counts.played + stats.counts.overflow_dropped + uint64_t(stats.depth_ms / 10), kPackets);
  // Packets are pushed in sequence order without holes, so none may be late, duplicated or
  // concealed.
  EXPECT_EQ(stats.counts.late + stats.counts.duplicates + stats.counts.concealed, 0u);
}

}  // namespace
}  // namespace vn::launcher
