#pragma once

#include <cstdint>

namespace vn {

// How fast the video sender may put a frame on the wire once the launcher
// manages the bitrate (a `set_settings` bitrate means it measures the link):
// the wire rate of the stream (the bitrate plus the repair packets and each
// datagram's header and tag) with headroom of kHeadroom, in bursts of one
// average frame. Frames of average size leave at once; a key frame, many
// times larger, is spread over several frame intervals, so a capped link's
// queue holds it instead of dropping its tail, which would cost the key frame
// and bring another request for one.
struct VideoPacing {
  static constexpr double kHeadroom = 1.5;

  uint64_t bytes_per_second = 0;
  uint64_t burst_bytes = 0;

  // `bitrate_bps` the encoder's bitrate, `repair_ratio` in units of 0.01 %
  // (the packetizer's), `fps` the frame rate (0 is taken as 60).
  static VideoPacing for_stream(uint32_t bitrate_bps, uint32_t repair_ratio, uint32_t fps);

  bool operator==(const VideoPacing&) const = default;
};

}  // namespace vn
