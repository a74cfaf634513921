/*
 * Writes a 16-bit stereo PCM WAV file as samples arrive. open truncates the file and writes a
 * header with zero sizes. write converts floats to little-endian samples and appends them up to
 * max_frames_. close seeks back and rewrites the header with the final sizes. failed_ latches the
 * first write error: write then refuses, and close skips the header rewrite and reports failure.
 * The destructor closes and discards the message.
 */
#include "wav_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace vn::launcher {
namespace {

constexpr uint16_t kBitsPerSample = 16;
constexpr uint32_t kBytesPerFrame = WavWriter::kChannels * kBitsPerSample / 8;
// RIFF sizes are 32-bit: the data chunk must stay below 4 GiB.
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - WavWriter::kHeaderBytes;

// Least significant byte first, as RIFF requires.
void put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

int16_t to_pcm16(float sample) {
  // NaN is the only value unequal to itself.
  if (!(sample == sample)) return 0;  // NaN
  // Scaled by 32767, so -1 maps to -32767 and -32768 never occurs; 2.0 clamps to 32767.
  return static_cast<int16_t>(std::lrint(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

// The cap also bounds the data to 32 bits: at most (4294967295 - 44) / 4 = 1073741812 frames.
WavWriter::WavWriter(uint64_t max_frames) : max_frames_(std::min(max_frames, kMaxDataBytes / kBytesPerFrame)) {}

WavWriter::~WavWriter() {
  std::string ignored;
  close(ignored);
}

bool WavWriter::open(const std::string& path, std::string& error) {
  // If closing the previous file fails, its error is returned and the new path is left untouched.
  if (!close(error)) return false;
  file_.open(path, std::ios::binary | std::ios::trunc);
  path_ = path;
  frames_written_ = 0;
  frames_dropped_ = 0;
  failed_ = false;
  // The header is written at once so that a file cut short still parses.
  if (!file_ || !write_header()) {
    error = "cannot open " + path + " for writing";
    file_.close();
    return false;
  }
  return true;
}

bool WavWriter::write(std::span<const float> interleaved) {
  if (!file_.is_open() || failed_) return false;
  // Integer division drops an odd trailing sample.
  const uint64_t frames = interleaved.size() / kChannels;
  // frames_written_ never exceeds max_frames_, so the subtraction cannot wrap.
  const uint64_t kept = std::min(frames, max_frames_ - frames_written_);
  frames_dropped_ += frames - kept;
  // Once the cap is reached, calls succeed while only counting drops.
  if (kept == 0) return true;
  std::vector<uint8_t> bytes(kept * kBytesPerFrame);
  // Two bytes per sample; the cast to uint16_t keeps the two's-complement bits of negative
  // samples.
  for (size_t i = 0; i < kept * kChannels; ++i) put16(&bytes[i * 2], static_cast<uint16_t>(to_pcm16(interleaved[i])));
  file_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file_) {
    failed_ = true;
    return false;
  }
  frames_written_ += kept;
  return true;
}

bool WavWriter::close(std::string& error) {
  if (!file_.is_open()) return true;
  if (!failed_) {
    file_.seekp(0);
    failed_ = !write_header();
  }
  file_.close();
  // Checked after close() because closing flushes and can fail on its own.
  if (failed_ || file_.fail()) {
    error = "writing " + path_ + " failed";
    return false;
  }
  return true;
}

// The canonical 44-byte header: RIFF, a 16-byte "fmt " chunk, "data".
bool WavWriter::write_header() {
  // Fits in 32 bits because of the frame cap set in the constructor.
  const uint32_t data_bytes = static_cast<uint32_t>(frames_written_ * kBytesPerFrame);
  std::array<uint8_t, kHeaderBytes> header{};
  std::copy_n("RIFF", 4, header.begin());
  // The RIFF size excludes "RIFF" and this field: 36 + data bytes.
  put32(&header[4], static_cast<uint32_t>(kHeaderBytes - 8) + data_bytes);
  std::copy_n("WAVEfmt ", 8, header.begin() + 8);
  put32(&header[16], 16);
  put16(&header[20], 1);  // integer PCM
  put16(&header[22], kChannels);
  put32(&header[24], kSampleRate);
  // Byte rate 48000 × 4 = 192000.
  put32(&header[28], kSampleRate * kBytesPerFrame);
  put16(&header[32], static_cast<uint16_t>(kBytesPerFrame));
  put16(&header[34], kBitsPerSample);
  std::copy_n("data", 4, header.begin() + 36);
  put32(&header[40], data_bytes);
  file_.write(reinterpret_cast<const char*>(header.data()), header.size());
  file_.flush();  // a valid (if short) file even when the launcher dies before close()
  return static_cast<bool>(file_);
}

}  // namespace vn::launcher
