#pragma once

#include <cstddef>
#include <cstdint>

struct OpusEncoder;  // libopus's encoder state

namespace vn {

// libopus at 48000 Hz stereo, 10 ms frames, 128 kbit/s music with in-band
// FEC and no DTX. Not thread-safe: the capture thread encodes.
class OpusEncoder {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;
  static constexpr int kFrameSize = 480;  // samples per channel per packet
  static constexpr int kBitrate = 128000;
  static constexpr size_t kMaxPacketBytes = 4000;

  OpusEncoder() = default;
  ~OpusEncoder() { shutdown(); }
  OpusEncoder(const OpusEncoder&) = delete;
  OpusEncoder& operator=(const OpusEncoder&) = delete;

  // Creates the encoder (shutting an earlier one down first). False (logged)
  // when libopus refuses.
  bool initialize();
  // Harmless twice.
  void shutdown();
  bool initialized() const { return encoder_ != nullptr; }

  // Encodes one frame of `frame_size` samples per channel (interleaved
  // stereo) into `out` (`capacity` bytes). The packet's length, or 0 when
  // nothing came out: not initialised, a null buffer, a frame size libopus
  // does not take, or an encoder error (each logged, rate-limited).
  size_t encode(const float* pcm, int frame_size, uint8_t* out, size_t capacity);

 private:
  ::OpusEncoder* encoder_ = nullptr;
};

}  // namespace vn
