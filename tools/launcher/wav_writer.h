#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>

namespace vn::launcher {

// A 16-bit PCM stereo 48000 Hz RIFF/WAVE file, written as samples arrive.
// The header's size fields are written at close(); the destructor closes.
// At most `max_frames` frames are kept: later samples are counted as
// dropped, so a long session cannot fill the disk.
class WavWriter {
 public:
  static constexpr uint32_t kSampleRate = 48000;
  static constexpr uint16_t kChannels = 2;
  static constexpr uint64_t kDefaultMaxFrames = uint64_t{kSampleRate} * 600;  // 10 minutes
  static constexpr size_t kHeaderBytes = 44;

  explicit WavWriter(uint64_t max_frames = kDefaultMaxFrames);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates (truncates) `path` and writes a provisional header. False with
  // `error` set.
  bool open(const std::string& path, std::string& error);
  bool is_open() const { return file_.is_open(); }
  // Interleaved stereo float, clipped to -1..1 and rounded to 16 bits. An odd
  // trailing sample is ignored. False once a write failed.
  bool write(std::span<const float> interleaved);
  // Fixes the header and closes. False with `error` set when any write
  // failed. Harmless when not open.
  bool close(std::string& error);

  uint64_t frames_written() const { return frames_written_; }
  uint64_t frames_dropped() const { return frames_dropped_; }  // beyond the cap
  bool capped() const { return frames_dropped_ > 0; }

 private:
  bool write_header();

  uint64_t max_frames_;
  std::ofstream file_;
  std::string path_;
  uint64_t frames_written_ = 0;
  uint64_t frames_dropped_ = 0;
  bool failed_ = false;
};

}  // namespace vn::launcher
