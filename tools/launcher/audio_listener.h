#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio_decoder.h"
#include "network/transport/packet.h"
#include "recent_audio.h"
#include "stream_stats.h"
#include "wav_writer.h"

namespace vn::launcher {

// What the launcher hears: the audio packets (already authenticated) are
// decoded in sequence, written to the WAV file when there is one, and the
// last second is kept for its level and dominant frequency. Single-threaded.
class AudioListener {
 public:
  static constexpr size_t kAnalysisFrames = AudioDecoder::kSampleRate;  // one second

  // `wav` may be null, else must be open and outlive the listener.
  AudioListener(AudioDecoder decoder, WavWriter* wav);

  // `arrival_us`: the launcher's monotonic clock when the datagram arrived.
  void on_packet(const network::PacketHeader& header, std::span<const uint8_t> opus, uint64_t arrival_us);

  const AudioDecoder::Counts& counts() const { return decoder_.counts(); }
  const ArrivalOffset& arrival_offset() const { return arrival_offset_; }
  uint64_t frames_heard() const { return frames_heard_; }
  // RMS of both channels over the last second heard; empty before any audio.
  std::optional<double> level_dbfs() const;
  // The left channel's strongest frequency over the last second heard (20 Hz
  // .. 20 kHz); empty before any audio and for silence.
  std::optional<double> dominant_hz() const;

 private:
  AudioDecoder decoder_;
  WavWriter* wav_;
  RecentAudio recent_{kAnalysisFrames};
  ArrivalOffset arrival_offset_;
  std::vector<float> pcm_;  // one packet's output, reused
  uint64_t frames_heard_ = 0;
};

}  // namespace vn::launcher
