#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "recent_audio.h"
#include "tone_analysis.h"

namespace vn::launcher {
namespace {

constexpr double kRate = 48000;

std::vector<float> sine(double hz, double amplitude, size_t samples, double offset = 0) {
  std::vector<float> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    out[i] = static_cast<float>(offset + amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / kRate + 0.3));
  }
  return out;
}

double sine_dbfs(double amplitude) {
  return 20.0 * std::log10(amplitude / std::sqrt(2.0));
}

TEST(LauncherToneAnalysis, FindsPureTonesAndTheirLevelOverOneSecond) {
  struct Case {
    double hz;
    double amplitude;
  };
  // Bin-centred and in-between frequencies, from full scale down to -80 dBFS.
  const Case cases[] = {{440, 1.0},    {440, 0.01},    {1000, 0.5}, {1000, 0.0001}, {5000, 0.25},
                        {5000, 0.001}, {1234.56, 0.3}, {31.7, 0.5}, {17999.9, 0.2}};
  for (const Case& c : cases) {
    const std::vector<float> samples = sine(c.hz, c.amplitude, 48000);
    SCOPED_TRACE(testing::Message() << c.hz << " Hz, amplitude " << c.amplitude);
    const auto hz = dominant_frequency_hz(samples, kRate);
    ASSERT_TRUE(hz.has_value());
    EXPECT_NEAR(*hz, c.hz, c.hz * 0.005);
    EXPECT_NEAR(*hz, c.hz, 0.1) << "interpolated well below one bin (0.73 Hz)";
    EXPECT_NEAR(rms_dbfs(samples), sine_dbfs(c.amplitude), 0.02);
  }
}

TEST(LauncherToneAnalysis, ShortWindowsOffsetsAndTheStrongerOfTwoTones) {
  // 10 ms: the spectrum's bins are 94 Hz apart, still within 0.5 %.
  EXPECT_NEAR(dominant_frequency_hz(sine(1000, 0.5, 480), kRate).value_or(0), 1000, 5);
  // A DC offset larger than the tone does not win the lowest bin.
  EXPECT_NEAR(dominant_frequency_hz(sine(440, 0.1, 48000, 0.5), kRate).value_or(0), 440, 0.1);

  std::vector<float> two = sine(440, 0.1, 48000);
  const std::vector<float> louder = sine(3000, 0.3, 48000);
  for (size_t i = 0; i < two.size(); ++i) two[i] += louder[i];
  EXPECT_NEAR(dominant_frequency_hz(two, kRate).value_or(0), 3000, 0.1);
  // Outside the searched range the louder tone is not seen.
  EXPECT_NEAR(dominant_frequency_hz(two, kRate, 20, 2000).value_or(0), 440, 0.1);
  // More than 65536 samples: the latest ones count.
  std::vector<float> changing = sine(700, 0.5, 48000);
  const std::vector<float> later = sine(2500, 0.5, 70000);
  changing.insert(changing.end(), later.begin(), later.end());
  EXPECT_NEAR(dominant_frequency_hz(changing, kRate).value_or(0), 2500, 0.1);
}

TEST(LauncherToneAnalysis, SilenceAndNoiseFloorHaveNoFrequency) {
  const std::vector<float> zeros(48000, 0.0f);
  EXPECT_EQ(rms_dbfs(zeros), kLevelFloorDbfs);
  EXPECT_EQ(rms_dbfs({}), kLevelFloorDbfs);
  EXPECT_FALSE(dominant_frequency_hz(zeros, kRate).has_value());
  EXPECT_FALSE(dominant_frequency_hz({}, kRate).has_value());

  // -100 dBFS: a level, but not a tone.
  const std::vector<float> faint = sine(1000, std::sqrt(2.0) * 1e-5, 48000);
  EXPECT_NEAR(rms_dbfs(faint), -100.0, 0.05);
  EXPECT_FALSE(dominant_frequency_hz(faint, kRate).has_value());
  // Too short to measure, and impossible ranges.
  EXPECT_FALSE(dominant_frequency_hz(sine(1000, 0.5, 63), kRate).has_value());
  EXPECT_FALSE(dominant_frequency_hz(sine(1000, 0.5, 4800), kRate, 2000, 1000).has_value());
  EXPECT_FALSE(dominant_frequency_hz(sine(1000, 0.5, 4800), 0).has_value());
}

TEST(LauncherRecentAudio, KeepsTheLatestFramesOldestFirst) {
  RecentAudio recent(3);
  EXPECT_EQ(recent.frames(), 0u);
  EXPECT_TRUE(recent.interleaved().empty());
  recent.append(std::vector<float>{1, -1, 2, -2, 9});  // the odd trailing sample is ignored
  EXPECT_EQ(recent.interleaved(), (std::vector<float>{1, -1, 2, -2}));
  recent.append(std::vector<float>{3, -3, 4, -4});  // wraps
  EXPECT_EQ(recent.interleaved(), (std::vector<float>{2, -2, 3, -3, 4, -4}));
  EXPECT_EQ(recent.channel(0), (std::vector<float>{2, 3, 4}));
  EXPECT_EQ(recent.channel(1), (std::vector<float>{-2, -3, -4}));
  EXPECT_TRUE(recent.channel(2).empty());
  recent.append(std::vector<float>{5, -5, 6, -6, 7, -7, 8, -8, 9, -9});  // more than fits at once
  EXPECT_EQ(recent.channel(0), (std::vector<float>{7, 8, 9}));
  EXPECT_EQ(recent.frames(), 3u);
}

}  // namespace
}  // namespace vn::launcher
