#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/audio_packetizer.h"
#include "audio/loopback_capture.h"
#include "audio/opus_encoder.h"
#include "network/transport/encryption.h"
#include "network/transport/packet.h"

namespace vn {

// The session's sound: loopback capture of what the machine plays, encoded,
// sealed with the audio key and handed to the audio sender, on the capture's
// thread.
class AudioPipeline {
 public:
  using PacketSink = AudioPacketizer::PacketSink;

  // `capture` may be null (no capture on this platform): start() then fails.
  explicit AudioPipeline(std::unique_ptr<LoopbackCapture> capture);
  ~AudioPipeline();  // stops
  AudioPipeline(const AudioPipeline&) = delete;
  AudioPipeline& operator=(const AudioPipeline&) = delete;

  // Opens the capture and the encoder and starts capturing. `encryption`
  // (keyed) and `sink` must outlive stop(). False (logged) when capture or
  // encoding cannot start.
  bool start(network::Encryption& encryption, PacketSink sink);
  // Stops the capture (joining its thread), then shuts the encoder down.
  // Harmless twice.
  void stop();
  // Audio packets handed to the sink so far. Any thread.
  uint64_t packets_sent() const;

 private:
  std::unique_ptr<LoopbackCapture> capture_;
  OpusEncoder encoder_;
  std::unique_ptr<AudioPacketizer> packetizer_;
};

}  // namespace vn
