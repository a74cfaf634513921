/*
 * Sorts each datagram on the audio port by which key opens it: the audio key gives either a
 * counted packet or a violation for an impossible header, the video key gives a violation, and
 * neither key gives an authentication failure. open_datagram writes the opened payload into
 * scratch_, which each call reuses, so the packet handler's span is good only during its call.
 */
#include "audio_counter.h"

#include <sodium.h>

#include "media_auth.h"

namespace vn::launcher {

AudioCounter::AudioCounter(const StreamKey& audio_key, const StreamKey& video_key, ViolationHandler on_violation,
                           PacketHandler on_packet)
    : audio_key_(audio_key),
      video_key_(video_key),
      on_violation_(std::move(on_violation)),
      on_packet_(std::move(on_packet)) {}

// Zeroes the key bytes held by this object; sodium_memzero is not optimized away as a plain memset
// could be.
AudioCounter::~AudioCounter() {
  sodium_memzero(audio_key_.data(), audio_key_.size());
  sodium_memzero(video_key_.data(), video_key_.size());
}

bool AudioCounter::on_datagram(std::span<const uint8_t> datagram) {
  ++datagrams_;
  const auto header = open_datagram(audio_key_, datagram, scratch_);
  if (!header) {
    // Tried only after the audio key fails: a datagram sealed with the video key is still
    // authentic, so it is reported and returns true instead of counting as an auth failure.
    if (const auto video = open_datagram(video_key_, datagram, scratch_)) {
      on_violation_("video-sealed datagram on the audio port: " + describe(*video, scratch_.size()));
      return true;
    }
    ++auth_failures_;
    return false;
  }
  // An audio packet fits one datagram: index 0 of count 1, with a non-empty payload.
  if (header->stream_type != network::kStreamAudio || header->packet_index != 0 || header->packet_count != 1 ||
      scratch_.empty()) {
    on_violation_("impossible audio packet: " + describe(*header, scratch_.size()));
    return true;
  }
  ++packets_;
  payload_bytes_ += scratch_.size();
  if (on_packet_) on_packet_(*header, scratch_);
  return true;
}

}  // namespace vn::launcher
