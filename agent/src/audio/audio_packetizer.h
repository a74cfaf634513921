#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "audio/opus_encoder.h"
#include "network/transport/encryption.h"
#include "network/transport/packet.h"

namespace vn {

// The capture callback's work: gathers the float PCM into 10 ms frames,
// encodes each with Opus, seals the packet with the audio key under a
// one-packet audio header (frame_id = the packet's sequence number) and hands
// it to the sink (the audio sender). Runs on the capture thread.
class AudioPacketizer {
 public:
  using PacketSink = std::function<void(const std::vector<network::Packet>&)>;

  static constexpr int kChannels = 2;
  static constexpr int kFloatsPerFrame = OpusEncoder::kFrameSize * kChannels;

  // `encoder` (initialised or not: frames are then skipped) and `encryption`
  // must outlive the packetizer.
  AudioPacketizer(OpusEncoder& encoder, network::Encryption& encryption, PacketSink sink);

  // The PcmCallback: `frames` frames of interleaved stereo float.
  void on_pcm(const float* samples, uint32_t frames);

  // Packets handed to the sink. Any thread.
  uint64_t packets_sent() const { return packets_sent_.load(); }
  // The next packet's sequence number. Any thread.
  uint32_t next_sequence() const { return sequence_.load(); }

 private:
  void encode_frame(const float* frame);
  void skip_frame();

  OpusEncoder& encoder_;
  network::Encryption& encryption_;
  PacketSink sink_;

  std::mutex mutex_;               // the accumulation buffer
  std::vector<float> pending_;     // less than one frame left over, or more while appending
  std::vector<float> staging_;     // whole frames taken out of pending_
  std::vector<uint8_t> opus_out_;  // one Opus packet
  std::vector<network::Packet> batch_;  // one packet, reused

  std::atomic<uint32_t> sequence_{0};
  std::atomic<uint64_t> packets_sent_{0};
  uint64_t skips_ = 0;
};

}  // namespace vn
