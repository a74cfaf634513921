#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vn {

// Receives what the machine plays: interleaved 32-bit float samples at
// 48000 Hz, 2 channels, `frames` frames (samples per channel). Called on the
// capture thread only; the samples are valid for the call.
using PcmCallback = std::function<void(const float* samples, uint32_t frames)>;

// Records the machine's sound output ("loopback"): WASAPI shared-mode
// loopback of the default render device on Windows, the monitor of the
// default sink through the PulseAudio client library on Linux. Whatever the
// device's format, the callback gets 48000 Hz stereo float; when the device
// delivers nothing for 50 ms it gets 50 ms (2400 frames) of silence, so the
// stream never stalls.
class LoopbackCapture {
 public:
  static constexpr uint32_t kTargetRate = 48000;
  static constexpr uint32_t kTargetChannels = 2;
  // Frames of silence handed over when the device is quiet for 50 ms.
  static constexpr uint32_t kSilenceFrames = kTargetRate / 20;

  // The platform's capture (not yet initialised).
  static std::unique_ptr<LoopbackCapture> Create();

  virtual ~LoopbackCapture() = default;

  // Opens the device. False (logged) when there is none or it cannot be used.
  virtual bool initialize() = 0;
  // Before start().
  virtual void set_callback(PcmCallback callback) = 0;
  // Starts the capture thread; true when it runs (also when it already did).
  virtual bool start() = 0;
  // Wakes and joins the capture thread promptly; harmless twice or unstarted.
  virtual void stop() = 0;
};

}  // namespace vn
