/*
 * Derives the video sender's pacing from the encoder bitrate, repair ratio and frame rate: the
 * stream's wire rate with headroom, released in bursts of one average frame.
 */
#include "core/session/video_pacing.h"

#include <algorithm>

#include "network/transport/encryption.h"
#include "network/transport/erasure_code.h"
#include "network/transport/packet.h"

namespace vn {

VideoPacing VideoPacing::for_stream(uint32_t bitrate_bps, uint32_t repair_ratio, uint32_t fps) {
  if (fps == 0) fps = 60;
  // A full datagram carries one symbol of the frame behind the header, sealed.
  constexpr size_t kDatagram = network::PacketHeader::kSize + network::kSymbolSize + network::Encryption::kTagSize;
  // Each symbol costs a whole sealed datagram on the wire, so payload bytes are scaled by datagram
  // size over symbol size.
  const double framing = static_cast<double>(kDatagram) / static_cast<double>(network::kSymbolSize);
  // A repair_ratio of 2500 (25 %) gives a factor of 1.25.
  const double wire = static_cast<double>(bitrate_bps) / 8.0 * (1.0 + repair_ratio / 10000.0) * framing;
  VideoPacing pacing;
  pacing.bytes_per_second = static_cast<uint64_t>(wire * kHeadroom);
  // The floor of two datagrams keeps a low bitrate or high frame rate from pacing below one
  // packet.
  pacing.burst_bytes = std::max<uint64_t>(static_cast<uint64_t>(wire / fps), 2 * kDatagram);
  return pacing;
}

}  // namespace vn
