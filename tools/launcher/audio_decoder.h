#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct OpusDecoder;  // libopus's decoder state

namespace vn::launcher {

// Decodes the audio stream's Opus packets (48000 Hz stereo) in sequence
// order and conceals what is missing. A packet whose sequence number skips
// k numbers counts k missing packets (gaps); the first few of them are
// filled by Opus's loss concealment and the one just before the packet by
// the packet's in-band FEC (concealment again when it carries none), so the
// output keeps its timing through short losses. Longer losses are filled
// only up to kMaxConcealedPackets. A packet at or behind the sequence already
// played (late or repeated) is discarded. A packet libopus refuses is a
// decode error and is concealed. The first packet sets the sequence: packets
// before it are not counted.
class AudioDecoder {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;
  static constexpr int kPacketSamples = 480;      // per channel: the stream's 10 ms packets
  static constexpr int kMaxPacketSamples = 5760;  // per channel: 120 ms, Opus's longest packet
  static constexpr uint32_t kMaxConcealedPackets = 10;

  struct Counts {
    uint64_t packets = 0;        // decoded without error
    uint64_t gaps = 0;           // sequence numbers skipped
    uint64_t concealed = 0;      // missing packets filled in (loss concealment or FEC)
    uint64_t late = 0;           // arrived behind the sequence: discarded
    uint64_t decode_errors = 0;  // packets libopus refused
  };

  // Empty with `error` set when libopus refuses to create a decoder.
  static std::optional<AudioDecoder> create(std::string& error);

  // Decodes packet `sequence`, appending the interleaved stereo PCM of any
  // concealed packets and then of this one to `pcm`: at most
  // (kMaxConcealedPackets + 1) * kMaxPacketSamples * kChannels floats.
  void decode(uint32_t sequence, std::span<const uint8_t> packet, std::vector<float>& pcm);

  const Counts& counts() const { return counts_; }

 private:
  struct Destroy {
    void operator()(OpusDecoder* decoder) const;
  };
  explicit AudioDecoder(OpusDecoder* decoder) : decoder_(decoder) {}
  // One opus_decode_float call appending to `pcm`; the samples per channel or
  // a negative libopus error.
  int run(const uint8_t* data, size_t size, int frame_size, bool fec, std::vector<float>& pcm);
  void conceal(uint32_t missing, std::span<const uint8_t> next, std::vector<float>& pcm);

  std::unique_ptr<OpusDecoder, Destroy> decoder_;
  bool have_sequence_ = false;
  uint32_t next_sequence_ = 0;
  Counts counts_;
};

}  // namespace vn::launcher
