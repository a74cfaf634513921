#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "network/transport/erasure_code.h"
#include "network/transport/packet.h"

namespace vn::network {

// One encoded video frame as the packetizer sees it: the access unit's bytes,
// borrowed for the call, and the facts its packet headers carry.
struct VideoFrameBytes {
  std::span<const uint8_t> data;      // Annex B access unit
  uint32_t frame_number = 0;          // becomes the packets' frame id
  uint64_t capture_timestamp_us = 0;  // carried by the first data packet
  bool key_frame = false;             // flags the packets, raises the repair share
};

// Receives a frame's packets in wire order as the packetizer makes them.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // One packet; `payload` is borrowed for the call only.
  virtual void packet(const PacketHeader& header, std::span<const uint8_t> payload) = 0;
  // The packets so far may leave now: called after the data packets, before
  // the repair packets are computed, and after the last packet.
  virtual void flush() = 0;
};

// Cuts encoded video frames into data packets of at most kSymbolSize payload
// bytes and adds erasure-code repair packets at the current repair ratio.
// packetize() runs on the frame loop's thread; the ratio may be set from any.
class Packetizer {
 public:
  // Repair ratio in units of 0.01 % (10000 = 100 %); 0 at the start.
  void set_repair_ratio(uint32_t ratio) { repair_ratio_.store(ratio, std::memory_order_relaxed); }
  uint32_t repair_ratio() const { return repair_ratio_.load(std::memory_order_relaxed); }

  // Hands the frame's packets to `sink` as they are made: data packets
  // 0..N-1 (payloads borrowed from the frame), a flush, then repair packets
  // N..N+R-1 and a flush. An empty frame gives nothing; a frame of more than
  // 65535 packets is dropped with an error.
  void packetize(const VideoFrameBytes& frame, PacketSink& sink);
  // The same packets appended to `out` (which it does not clear).
  void packetize(const VideoFrameBytes& frame, std::vector<Packet>& out);

  // The number of repair packets for a frame of `data_packets` packets.
  static uint16_t repair_count(uint32_t data_packets, uint32_t repair_ratio, bool key_frame);

 private:
  std::atomic<uint32_t> repair_ratio_{0};
  ErasureEncoder encoder_;
  std::vector<uint8_t> message_;  // the frame in whole blocks, reused between frames
  std::vector<uint8_t> block_;    // one repair block
};

}  // namespace vn::network
