/*
 * Decodes each audio packet, then appends the samples to the one-second window and the optional
 * WAV writer. Sender timestamps are paired with arrival times. The level and frequency are
 * computed from that window only when asked for.
 */
#include "audio_listener.h"

#include "tone_analysis.h"

namespace vn::launcher {

AudioListener::AudioListener(AudioDecoder decoder, WavWriter* wav) : decoder_(std::move(decoder)), wav_(wav) {}

void AudioListener::on_packet(const network::PacketHeader& header, std::span<const uint8_t> opus, uint64_t arrival_us) {
  // A zero sender timestamp is treated as absent, so it never enters the arrival-offset estimate.
  if (header.timestamp_us != 0) arrival_offset_.add(header.timestamp_us, arrival_us);
  pcm_.clear();
  decoder_.decode(header.frame_id, opus, pcm_);
  if (pcm_.empty()) return;
  // pcm_ is interleaved, so its sample count divided by the channel count gives frames.
  frames_heard_ += pcm_.size() / AudioDecoder::kChannels;
  recent_.append(pcm_);
  if (wav_ != nullptr) wav_->write(pcm_);
}

std::optional<double> AudioListener::level_dbfs() const {
  if (recent_.frames() == 0) return std::nullopt;
  return rms_dbfs(recent_.interleaved());
}

std::optional<double> AudioListener::dominant_hz() const {
  if (recent_.frames() == 0) return std::nullopt;
  return dominant_frequency_hz(recent_.channel(0), AudioDecoder::kSampleRate);
}

}  // namespace vn::launcher
