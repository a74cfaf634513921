/*
 * Converts one device buffer per call, in up to three passes over member buffers. to_float decodes
 * device samples into device_samples_, map_channels picks the two target channels into mapped_,
 * and resample interpolates linearly into output_ when the device rate differs. The returned span
 * points into mapped_ or output_, so the next call overwrites it.
 */
#include "audio/pcm_converter.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "audio/loopback_capture.h"

namespace vn {
namespace {

constexpr uint32_t kTargetRate = LoopbackCapture::kTargetRate;
constexpr uint32_t kTargetChannels = LoopbackCapture::kTargetChannels;

// Saturates integer-derived values at the edges of the float range.
float clamp_unit(double value) { return static_cast<float>(std::clamp(value, -1.0, 1.0)); }

int32_t read_i32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof(value));  // little-endian machines only, as the devices are
  return static_cast<int32_t>(value);
}

}  // namespace

PcmConverter::PcmConverter(std::string component, const DeviceFormat& format)
    : component_(std::move(component)), format_(format) {}

std::span<const float> PcmConverter::convert(const uint8_t* data, uint32_t frames, bool silent) {
  if (frames == 0) return {};
  // Warned once per converter.
  if (format_.rate != kTargetRate && !rate_warned_) {
    rate_warned_ = true;
    spdlog::warn("{}: device rate {}Hz != target {}Hz — applying software linear resampler", component_, format_.rate,
                 kTargetRate);
  }
  // Silence skips decoding and fills mapped_ with zeros, directly at the target channel count.
  if (silent || data == nullptr) {
    mapped_.assign(static_cast<size_t>(frames) * kTargetChannels, 0.0f);
  } else {
    to_float(data, frames);
    map_channels(frames);
  }
  // At the same rate mapped_ is the result, and the resampler position is never touched.
  if (format_.rate == kTargetRate) return mapped_;
  resample(frames);
  return output_;
}

void PcmConverter::to_float(const uint8_t* data, uint32_t frames) {
  // At least one channel, so a zero channel count cannot divide by zero.
  const uint32_t channels = std::max<uint32_t>(format_.channels, 1);
  const size_t count = static_cast<size_t>(frames) * channels;
  device_samples_.resize(count);
  // Container bytes per sample: packed 24-bit stereo has block_align 6, which gives 3.
  const uint32_t bytes = format_.block_align / channels;
  if (format_.is_float && bytes == 4) {
    std::memcpy(device_samples_.data(), data, count * sizeof(float));
    return;
  }
  if (!format_.is_float && (bytes == 2 || bytes == 3 || bytes == 4)) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = data + i * bytes;
      double value = 0.0;
      if (bytes == 2) {
        value = static_cast<int16_t>(p[0] | (p[1] << 8)) / 32768.0;
      } else if (bytes == 3) {
        // Shifting the 24 bits to the top and then arithmetically back sign-extends them: bytes FF
        // FF FF become -1, which is then scaled by 2^23.
        const int32_t packed = static_cast<int32_t>(static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) << 8);
        value = (packed >> 8) / 8388608.0;
      } else if (format_.bits == 24) {
        // The 24 valid bits sit in the upper part of the 32-bit container; shifting right by 8
        // keeps them.
        value = (read_i32(p) >> 8) / 8388608.0;
      } else {
        value = read_i32(p) / 2147483648.0;
      }
      device_samples_[i] = clamp_unit(value);
    }
    return;
  }
  // Any other layout becomes silence, so the stream keeps flowing.
  std::fill(device_samples_.begin(), device_samples_.end(), 0.0f);
  if (!format_warned_) {
    format_warned_ = true;
    spdlog::warn("{}: unsupported mix format (tag={}, bits={}, block_align={})", component_, format_.format_tag,
                 format_.bits, format_.block_align);
  }
}

void PcmConverter::map_channels(uint32_t frames) {
  const uint32_t channels = std::max<uint32_t>(format_.channels, 1);
  mapped_.resize(static_cast<size_t>(frames) * kTargetChannels);
  for (size_t f = 0; f < frames; ++f) {
    const float* in = &device_samples_[f * channels];
    // A mono device feeds channel 0 to both outputs; channels past the second are dropped.
    for (uint32_t c = 0; c < kTargetChannels; ++c) mapped_[f * kTargetChannels + c] = in[c < channels ? c : 0];
  }
}

void PcmConverter::resample(uint32_t frames) {
  // Device frames per output frame. At 44100 Hz this is 0.91875, so 441 input frames give outputs
  // at positions 0 through 479*0.91875, which is 480 frames; the position ends at 441 and carries
  // over as 0.
  const double step = static_cast<double>(format_.rate) / kTargetRate;
  output_.clear();
  double pos = resample_pos_;
  while (pos < frames) {
    const auto i0 = static_cast<uint32_t>(pos);
    // The last frame of a buffer interpolates toward itself, not toward the next buffer.
    const uint32_t i1 = i0 + 1 < frames ? i0 + 1 : frames - 1;
    const float t = static_cast<float>(pos - i0);
    for (uint32_t c = 0; c < kTargetChannels; ++c) {
      const float s0 = mapped_[static_cast<size_t>(i0) * kTargetChannels + c];
      const float s1 = mapped_[static_cast<size_t>(i1) * kTargetChannels + c];
      output_.push_back(s0 + (s1 - s0) * t);
    }
    pos += step;
  }
  // Any overshoot past this buffer becomes the start position in the next one.
  resample_pos_ = pos - frames;
}

}  // namespace vn
