/*
 * Tests PcmConverter, which turns raw device buffers into interleaved stereo float at 48 kHz. A
 * table of device formats checks the scaling of each integer width, the float copy, mono
 * duplication and keeping only the first two of many channels. A silent flag zeroes the output
 * whatever the buffer holds. A 44.1 kHz ramp checks linear resampling, the fractional read
 * position carried from one buffer into the next, and a rate warning that is logged only once.
 */
#include "audio/pcm_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/log_capture.h"

namespace vn {
namespace {

// Copies the samples' in-memory bytes, so the buffer is in the host's byte order.
template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T>& samples) {
  std::vector<uint8_t> bytes(samples.size() * sizeof(T));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Writes the low three bytes of each value, least significant first: -8388608 becomes 00 00 80 and
// 4194304 becomes 00 00 40.
std::vector<uint8_t> packed24(const std::vector<int32_t>& samples) {
  std::vector<uint8_t> bytes;
  for (int32_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(s & 0xFF));
    bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    bytes.push_back(static_cast<uint8_t>((s >> 16) & 0xFF));
  }
  return bytes;
}

DeviceFormat format(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t bytes_per_sample, bool is_float) {
  // Block alignment is channels times bytes per sample, e.g. 2 × 3 = 6 for packed 24-bit stereo;
  // the last field is a format tag picked by is_float.
  return DeviceFormat{rate, channels, bits, channels * bytes_per_sample, is_float, static_cast<uint16_t>(is_float ? 3 : 1)};
}

TEST(PcmConverter, ConvertsEachSampleFormatAndMapsChannelsAtTheTargetRate) {
  struct Case {
    const char* name;
    DeviceFormat format;
    std::vector<uint8_t> data;
    uint32_t frames;
    std::vector<float> expected;  // interleaved stereo
  };
  // INT32_MAX divided by 2^31, the value the largest positive 32-bit integer sample must map to.
  const float just_under_one = static_cast<float>(0x7FFFFFFF / 2147483648.0);
  // Integer samples scale by their container width: -32768 / 32768 = -1, 16384 / 32768 = 0.5,
  // 4194304 / 2^23 = 0.5, and in 24-in-32 the word is scaled as 32 bits, 0x40000000 / 2^31 = 0.5.
  const Case cases[] = {
      {"float stereo is copied", format(48000, 2, 32, 4, true), bytes_of<float>({0.5f, -0.25f, 1.0f, -1.0f}), 2,
       {0.5f, -0.25f, 1.0f, -1.0f}},
      {"mono is duplicated", format(48000, 1, 32, 4, true), bytes_of<float>({0.5f, -0.75f}), 2,
       {0.5f, 0.5f, -0.75f, -0.75f}},
      {"six channels keep 0 and 1", format(48000, 6, 32, 4, true),
       bytes_of<float>({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}), 1, {0.1f, 0.2f}},
      {"16-bit extremes", format(48000, 2, 16, 2, false), bytes_of<int16_t>({-32768, 32767, 0, 16384}), 2,
       {-1.0f, 32767 / 32768.0f, 0.0f, 0.5f}},
      {"packed 24-bit", format(48000, 2, 24, 3, false), packed24({-8388608, 4194304}), 1, {-1.0f, 0.5f}},
      {"32-bit integer", format(48000, 2, 32, 4, false), bytes_of<int32_t>({0x7FFFFFFF, INT32_MIN}), 1,
       {just_under_one, -1.0f}},
      {"24 valid bits in 32", format(48000, 2, 24, 4, false), bytes_of<int32_t>({0x40000000, INT32_MIN}), 1,
       {0.5f, -1.0f}},
      {"8-bit is not supported: silence", format(48000, 2, 8, 1, false), std::vector<uint8_t>{200, 100}, 1,
       {0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    PcmConverter converter("Test", c.format);
    // The last argument is the silent flag; false converts the bytes as given.
    const auto out = converter.convert(c.data.data(), c.frames, false);
    ASSERT_EQ(out.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << c.name << " sample " << i;
  }
}

TEST(PcmConverter, ASilentBufferIsZerosWhateverItHolds) {
  PcmConverter converter("Test", format(48000, 2, 32, 4, true));
  const std::vector<uint8_t> noise = bytes_of<float>({0.9f, 0.9f, 0.9f, 0.9f});
  // With the silent flag set the contents are ignored, but the output still has one stereo frame
  // per input frame.
  const auto out = converter.convert(noise.data(), 2, true);
  EXPECT_EQ(std::vector<float>(out.begin(), out.end()), std::vector<float>(4, 0.0f));
}

TEST(PcmConverter, ResamplesFrom44100CarryingThePositionAcrossBuffers) {
  test::LogCapture log;
  PcmConverter converter("Test", format(44100, 1, 32, 4, true));
  // A ramp: sample n has value n / 1000, so each output tells its read position.
  constexpr uint32_t kFrames = 440;
  std::vector<float> ramp(kFrames);
  for (size_t n = 0; n < ramp.size(); ++n) ramp[n] = static_cast<float>(n) / 1000.0f;
  const std::vector<uint8_t> data = bytes_of(ramp);
  // Input frames advanced per output frame.
  const double step = 44100.0 / 48000.0;  // 0.91875

  // Read positions 0, 0.91875, 1.8375, ... below 440: 479 of them.
  auto first = converter.convert(data.data(), kFrames, false);
  // Positions k × 0.91875 stay below 440 for k up to 478, since 479 × 0.91875 = 440.08125.
  ASSERT_EQ(first.size(), 479u * 2);
  // Between two samples the ramp's value is the position; past the last
  // sample the last value holds (there is no next sample to lean on).
  const auto at = [&](double position) { return std::min(position, kFrames - 1.0) / 1000.0; };
  for (size_t k : {0u, 1u, 2u, 100u, 477u, 478u}) {
    EXPECT_NEAR(first[k * 2], at(k * step), 1e-6) << "frame " << k;
    EXPECT_EQ(first[k * 2], first[k * 2 + 1]);
  }
  // The first position past the buffer, less the buffer's length: 440.08125 - 440 = 0.08125.
  const double carried = 479 * step - kFrames;  // 0.08125
  EXPECT_NEAR(converter.resample_position(), carried, 1e-9);

  // The next buffer starts at the carried position, not at 0.
  auto second = converter.convert(data.data(), kFrames, false);
  EXPECT_NEAR(second[0], carried / 1000.0, 1e-6);
  // (440 - 0.08125) / 0.91875 ≈ 478.8, so 479 more output frames.
  const auto second_frames = static_cast<size_t>(std::ceil((kFrames - carried) / step));
  EXPECT_EQ(second.size(), second_frames * 2);
  EXPECT_NEAR(converter.resample_position(), carried + second_frames * step - kFrames, 1e-9);

  // Said once, not per buffer.
  size_t warnings = 0;
  // Counts the lines carrying the rate mismatch warning across both convert() calls.
  for (const auto& line : log.lines()) {
    warnings += line.find("Test: device rate 44100Hz != target 48000Hz") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(warnings, 1u) << log.dump();
}

}  // namespace
}  // namespace vn
