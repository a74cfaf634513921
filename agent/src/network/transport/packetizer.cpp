/*
 * Splits an encoded frame into fixed-size data packets, then adds repair packets from the erasure
 * encoder, handing each to a PacketSink as it is made. repair_count decides how many repair
 * packets a frame gets. packetize(sink) sends the data packets and flushes, pads the frame to
 * whole symbols in the reused message_ buffer, feeds that to the encoder and sends the repair
 * packets. The vector overload runs the same path through a sink that copies each packet.
 */
#include "network/transport/packetizer.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vn::network {
namespace {

constexpr float kKeyFrameMinimumRatio = 0.05f;

// ceilf(product) as a 16-bit count, saturating instead of overflowing.
uint16_t ceil_to_u16(float product) {
  // The negated test sends NaN, negative and zero products to 0, and anything from 65535 up
  // saturates.
  const float rounded = std::ceil(product);
  if (!(rounded > 0.0f)) return 0;
  if (rounded >= 65535.0f) return 65535;
  return static_cast<uint16_t>(rounded);
}

PacketHeader frame_header(const VideoFrameBytes& frame, uint32_t data_packets) {
  PacketHeader header;
  header.stream_type = kStreamVideo;
  header.frame_id = frame.frame_number;
  header.packet_count = static_cast<uint16_t>(data_packets);
  return header;
}

}  // namespace

// Ratio 2500 means 25 %: 10 data packets give ceil(2.5) = 3 repair packets, and a key frame also
// gets 3. With ratio 0, a 3-packet key frame gets ceil(3 × 0.05) = 1, raised to the floor of 2.
uint16_t Packetizer::repair_count(uint32_t data_packets, uint32_t repair_ratio, bool key_frame) {
  // A single data packet, or none, gets no repair at all.
  if (data_packets <= 1) return 0;
  const float ratio = static_cast<float>(repair_ratio) / 10000.0f;
  const auto n = static_cast<float>(data_packets);
  uint32_t repair = 0;
  if (key_frame) {
    repair = ceil_to_u16(n * std::max(kKeyFrameMinimumRatio, ratio));
    repair = std::max<uint32_t>(repair, 2);
  } else {
    repair = ceil_to_u16(n * ratio);
  }
  // Never more repair packets than data packets, so a 2-packet key frame keeps exactly 2.
  repair = std::min(repair, data_packets);
  return static_cast<uint16_t>(std::min<uint32_t>(repair, kMaxRepairBlocks));
}

void Packetizer::packetize(const VideoFrameBytes& frame, PacketSink& sink) {
  const size_t length = frame.data.size();
  if (length == 0) return;
  // Rounds up, so a trailing partial symbol still gets its own packet.
  const size_t data_packets = (length + kSymbolSize - 1) / kSymbolSize;
  if (data_packets > kMaxBlocks) {
    spdlog::error("Packetizer: frame {} too large ({} bytes -> {} packets > 0xFFFF) — dropping", frame.frame_number,
                  length, data_packets);
    return;
  }
  const auto n = static_cast<uint32_t>(data_packets);
  uint32_t repair = repair_count(n, repair_ratio(), frame.key_frame);
  // Packet indices run from 0 to n + repair - 1 and must fit in the 16-bit index, so the repair
  // share is cut to what remains.
  if (n + repair > kMaxBlocks) {
    spdlog::error("Packetizer: num_packets({}) + repair_packets({}) exceeds uint16 range — clamping repair to {}", n,
                  repair, kMaxBlocks - n);
    repair = kMaxBlocks - n;
  }

  // Data packets first: they leave while the repair packets are computed.
  const uint8_t key_flag = frame.key_frame ? kFlagKeyFrame : 0;
  PacketHeader header = frame_header(frame, n);
  std::span<const uint8_t> last_payload;
  for (uint32_t k = 0; k < n; ++k) {
    header.packet_index = static_cast<uint16_t>(k);
    header.flags = static_cast<uint8_t>(key_flag | (k == n - 1 ? kFlagLastData : 0));
    // Only the first data packet carries the capture time; the others send 0.
    header.timestamp_us = k == 0 ? frame.capture_timestamp_us : 0;
    const size_t begin = size_t{k} * kSymbolSize;
    last_payload = frame.data.subspan(begin, std::min(kSymbolSize, length - begin));
    sink.packet(header, last_payload);
  }
  sink.flush();
  if (repair == 0) return;

  // Repair packets drop kFlagLastData but keep the key-frame flag; packet_count still holds n.
  header.flags = static_cast<uint8_t>(kFlagRepair | key_flag);
  header.timestamp_us = 0;
  // The encoder gets n whole symbols, so the frame is padded up to a symbol boundary.
  const size_t message_length = size_t{n} * kSymbolSize;
  // Only the last block's padding needs zeroing; the rest is overwritten.
  message_.resize(message_length);
  std::memcpy(message_.data(), frame.data.data(), length);
  std::memset(message_.data() + length, 0, message_length - length);

  if (!encoder_.create(message_.data(), message_length, kSymbolSize)) {
    spdlog::warn("Packetizer: FEC encoder create failed (N={}) -- naive fallback", n);
    // Without an encoder, each repair packet carries a copy of the last data payload and names n -
    // 1 as its repair index.
    for (uint32_t i = 0; i < repair; ++i) {
      header.packet_index = static_cast<uint16_t>(n + i);
      header.repair_index = static_cast<uint8_t>(n - 1);
      sink.packet(header, last_payload);
    }
    sink.flush();
    return;
  }

  encoder_.precompute(0, repair);
  block_.resize(kSymbolSize);
  for (uint32_t i = 0; i < repair; ++i) {
    size_t written = 0;
    // Repair symbol ids follow the data ids, starting at n. A failed symbol is skipped, and its
    // packet index is left unused.
    const int result = encoder_.encode(n + i, block_.data(), block_.size(), &written);
    if (result != ErasureEncoder::kOk) {
      spdlog::debug("Packetizer: repair symbol {} skipped: {}", n + i, result);
      continue;
    }
    header.packet_index = static_cast<uint16_t>(n + i);
    header.repair_index = static_cast<uint8_t>(i);
    sink.packet(header, std::span<const uint8_t>(block_.data(), written));
  }
  encoder_.free();
  sink.flush();
}

void Packetizer::packetize(const VideoFrameBytes& frame, std::vector<Packet>& out) {
  // Collects the packets, reserving room for the whole frame up front.
  class Collector final : public PacketSink {
   public:
    Collector(std::vector<Packet>& packets, size_t expected) : packets_(packets) {
      packets_.reserve(packets_.size() + expected);
    }
    void packet(const PacketHeader& header, std::span<const uint8_t> payload) override {
      // Payloads are only borrowed for the call, so each one is copied into the Packet.
      packets_.push_back(Packet{header, std::vector<uint8_t>(payload.begin(), payload.end())});
    }
    void flush() override {}

   private:
    std::vector<Packet>& packets_;
  };
  const size_t n = (frame.data.size() + kSymbolSize - 1) / kSymbolSize;
  // Computed the same way packetize does it, only to size the reservation. An oversized frame,
  // which packetize drops, reserves nothing.
  const size_t expected = n <= kMaxBlocks ? n + repair_count(static_cast<uint32_t>(n), repair_ratio(), frame.key_frame) : 0;
  Collector collector(out, expected);
  packetize(frame, collector);
}

}  // namespace vn::network
