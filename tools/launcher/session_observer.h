#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "h264_decoder.h"

namespace vn::launcher {

// What the session reports once a second (the figures of its `stats` line
// and a few more), over the second just ended unless said otherwise.
struct LiveStats {
  double decoded_fps = 0;
  double video_mbps = 0;                // complete access units, Mbit/s
  double loss_before_fec_pct = 0;       // video datagrams missing before the erasure code
  uint64_t frames_lost = 0;             // frames not rebuilt (loss after FEC), or lost whole
  double loss_after_fec_pct = 0;        // frames_lost of frames_lost + frames completed
  std::optional<double> rtt_ms;         // latest ping round trip; empty before the first pong
  std::optional<double> latency_ms;     // mean capture-to-complete; empty without samples
  double jitter_ms = 0;                 // running interarrival jitter
  uint64_t frames_decoded = 0;          // since the start
};

// Told what a Session receives. Every call comes on the session's thread
// (the one inside Session::run), between its other handlers: a callee that
// blocks stalls the media path. References are valid only during the call.
class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  // A picture out of the decoder. `frame_number`: the frame id of its access
  // unit; `capture_us`: the agent's capture time (its monotonic clock, 0 when
  // the frame carried none).
  virtual void on_picture(const DecodedPicture& picture, uint32_t frame_number, uint64_t capture_us) = 0;
  // An authenticated, well-formed audio packet: its sequence number and Opus
  // payload; `arrival_us` on the launcher's monotonic clock.
  virtual void on_audio_packet(uint32_t sequence, std::span<const uint8_t> opus, uint64_t arrival_us) = 0;
  // Once a second while streaming.
  virtual void on_stats(const LiveStats& stats) = 0;
};

}  // namespace vn::launcher
