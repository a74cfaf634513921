#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vn {

// The sample layout a capture device delivers.
struct DeviceFormat {
  uint32_t rate = 48000;
  uint32_t channels = 2;
  uint32_t bits = 32;         // valid bits per sample (24 in a 32-bit container, say)
  uint32_t block_align = 8;   // bytes per frame, all channels
  bool is_float = true;       // IEEE float samples; else integer PCM
  uint16_t format_tag = 3;    // as the device reports it (3 float, 1 PCM), for the log
};

// Turns device buffers into interleaved float at 48000 Hz stereo: sample
// conversion (float, 16/24/32-bit integer PCM, 24 valid bits in 32), channel
// mapping (channel c from device channel c, or channel 0 when the device has
// fewer: mono is duplicated, extra channels dropped) and a linear resampler
// whose fractional read position carries from one buffer to the next. One per
// capture stream; not thread-safe (the capture thread owns it).
class PcmConverter {
 public:
  // `component` prefixes the once-only warnings ("WasapiCapture", ...).
  PcmConverter(std::string component, const DeviceFormat& format);

  // Converts `frames` frames of `data` (frames * block_align bytes; ignored
  // when `silent`: the device flagged the buffer as silence). The result is
  // valid until the next call; empty when the resampler produced no frame.
  std::span<const float> convert(const uint8_t* data, uint32_t frames, bool silent);

  const DeviceFormat& format() const { return format_; }
  // The resampler's read position past the last buffer, in device frames.
  double resample_position() const { return resample_pos_; }

 private:
  void to_float(const uint8_t* data, uint32_t frames);
  void map_channels(uint32_t frames);
  void resample(uint32_t frames);

  std::string component_;
  DeviceFormat format_;
  double resample_pos_ = 0.0;
  bool rate_warned_ = false;
  bool format_warned_ = false;
  std::vector<float> device_samples_;  // converted, device channels
  std::vector<float> mapped_;          // target channels, device rate
  std::vector<float> output_;          // target channels, target rate
};

}  // namespace vn
