/*
 * Tests WavWriter, which writes 16-bit stereo 48000 Hz PCM WAV files from interleaved float
 * samples. The helpers make a random temporary path, read the file back and decode little-endian
 * fields, and expect_header checks every field of the 44-byte header against a frame count. The
 * tests cover a header that is already valid after open and corrected at close, clipping and
 * scaling, a frame cap whose header is still fixed by the destructor, and failure on a path whose
 * directory does not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "wav_writer.h"

namespace vn::launcher {
namespace {

// A random number in the name keeps concurrent test runs from writing the same file.
std::filesystem::path temp_wav() {
  return std::filesystem::temp_directory_path() /
         ("vn_launcher_wav_" + std::to_string(std::random_device{}()) + ".wav");
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian, as WAV stores every field.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
int16_t sample(const std::vector<uint8_t>& b, size_t index) {
  // Samples start right after the 44-byte header. `index` counts int16 values, so frame f's left
  // and right channels are at 2f and 2f + 1.
  return static_cast<int16_t>(u16(b, 44 + index * 2));
}

// The RIFF header of a 16-bit stereo 48000 Hz file holding `frames` frames.
void expect_header(const std::vector<uint8_t>& b, uint32_t frames) {
  // Each frame is 4 bytes: 2 channels × 2 bytes.
  ASSERT_EQ(b.size(), 44u + frames * 4u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size excludes the 8 bytes of "RIFF" and the size field itself: 36 header bytes plus
  // the data.
  EXPECT_EQ(u32(b, 4), 36u + frames * 4u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(b, 16), 16u);
  EXPECT_EQ(u16(b, 20), 1u);       // PCM
  EXPECT_EQ(u16(b, 22), 2u);       // channels
  EXPECT_EQ(u32(b, 24), 48000u);   // sample rate
  EXPECT_EQ(u32(b, 28), 192000u);  // bytes per second
  EXPECT_EQ(u16(b, 32), 4u);       // block align
  EXPECT_EQ(u16(b, 34), 16u);      // bits
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32(b, 40), frames * 4u);
}

TEST(LauncherWavWriter, HeaderSizesMatchTheFramesWrittenAndSamplesAreClipped) {
  const auto path = temp_wav();
  {
    WavWriter wav;
    std::string error;
    ASSERT_TRUE(wav.open(path.string(), error)) << error;
    expect_header(read_file(path), 0);  // provisional, already valid
    // Seven floats make 3 frames, and the seventh is dropped. Scaling is by 32767, so 2.0 and -3.0
    // clip to ±32767 and 0.5 becomes 16383.5, expected as 16384.
    ASSERT_TRUE(wav.write(std::vector<float>{0.0f, 1.0f, -1.0f, 0.5f, 2.0f, -3.0f, -0.25f}));  // odd tail ignored
    ASSERT_TRUE(wav.write(std::vector<float>(2 * 1000, 0.1f)));
    EXPECT_EQ(wav.frames_written(), 1003u);
    EXPECT_TRUE(wav.close(error)) << error;
  }
  const std::vector<uint8_t> bytes = read_file(path);
  expect_header(bytes, 1003);
  const int16_t expected[] = {0, 32767, -32767, 16384, 32767, -32767};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(sample(bytes, i), expected[i]) << i;
  // Index 6 is the first sample of the second write, because the odd tail was not kept: 0.1 ×
  // 32767 = 3276.7 becomes 3277.
  EXPECT_EQ(sample(bytes, 6), 3277);
  std::filesystem::remove(path);
}

TEST(LauncherWavWriter, StopsAtItsCapAndTheDestructorStillFixesTheHeader) {
  const auto path = temp_wav();
  {
    // A cap of 100 frames: 60 are kept, then 40 of the next 60 with 20 dropped, then all 10 are
    // dropped, giving 30 dropped. Writes past the cap still return true.
    WavWriter wav(/*max_frames=*/100);
    std::string error;
    ASSERT_TRUE(wav.open(path.string(), error)) << error;
    EXPECT_TRUE(wav.write(std::vector<float>(2 * 60, 0.5f)));
    EXPECT_FALSE(wav.capped());
    EXPECT_TRUE(wav.write(std::vector<float>(2 * 60, 0.5f)));
    EXPECT_TRUE(wav.write(std::vector<float>(2 * 10, 0.5f)));
    EXPECT_EQ(wav.frames_written(), 100u);
    EXPECT_EQ(wav.frames_dropped(), 30u);
    EXPECT_TRUE(wav.capped());
  }
  // close was never called; the header is checked after the writer was destroyed and reports
  // exactly the 100 kept frames.
  expect_header(read_file(path), 100);
  std::filesystem::remove(path);
}

TEST(LauncherWavWriter, UnwritablePathFailsAndSaysWhy) {
  WavWriter wav;
  std::string error;
  // The parent directory does not exist, so open fails, and the error message must name the file.
  EXPECT_FALSE(wav.open((std::filesystem::temp_directory_path() / "no_such_dir_vn" / "a.wav").string(), error));
  EXPECT_NE(error.find("a.wav"), std::string::npos) << error;
  EXPECT_FALSE(wav.is_open());
  EXPECT_FALSE(wav.write(std::vector<float>{0.1f, 0.1f}));
  EXPECT_TRUE(wav.close(error)) << "closing a writer that never opened is harmless";
}

}  // namespace
}  // namespace vn::launcher
