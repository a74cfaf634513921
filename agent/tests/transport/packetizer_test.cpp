/*
 * Tests how Packetizer splits a video frame into data packets of kSymbolSize bytes followed by
 * erasure-repair packets. The tests cover the repair-count rule and every header field and
 * payload. They check that empty and oversized frames are dropped, that repair is clamped near the
 * 16-bit packet limit, and that repair indices are numbered correctly. They also check that the
 * PacketSink form and the list form give the same packets. frame_of builds frames with a byte
 * pattern that depends on position, so reassembly is checked byte for byte.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "network/transport/erasure_code.h"
#include "network/transport/packetizer.h"
#include "support/log_capture.h"
#include "transport/owned_video_frame.h"

namespace vn::network {
namespace {

// The default frame number 42 and timestamp 987654321 are the values PacketLayout expects in the
// headers.
test::OwnedVideoFrame frame_of(size_t length, bool key, uint32_t number = 42, uint64_t timestamp = 987654321) {
  test::OwnedVideoFrame frame;
  frame.data.resize(length);
  for (size_t i = 0; i < length; ++i) frame.data[i] = static_cast<uint8_t>(i * 31 + 7);
  frame.key_frame = key;
  frame.frame_number = number;
  frame.capture_timestamp_us = timestamp;
  return frame;
}

TEST(Packetizer, RepairCountRule) {
  struct Case {
    uint32_t n, ratio;
    bool key;
    uint16_t repair;
  };
  // The expected values match N × ratio / 10000 rounded up: 54 at 2000 gives 11 from 10.8, and 7
  // at 2000 gives 2 from 1.4. Key frames get at least 2 even at ratio 0, one packet gets none, 3
  // at 30000 gets 3 rather than 9, and large counts stop at 255.
  const Case cases[] = {
      {1, 5000, true, 0},   {1, 5000, false, 0},  {10, 0, false, 0},      {10, 0, true, 2},
      {7, 2000, false, 2},  {3000, 2000, false, 255}, {100, 500, false, 5}, {100, 1000, true, 10},
      {20, 100, true, 2},   {2, 0, true, 2},      {3, 30000, false, 3},   {3, 30000, true, 3},
      {2, 10000, false, 2}, {65535, 4294967295u, false, 255},           {54, 2000, false, 11},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Packetizer::repair_count(c.n, c.ratio, c.key), c.repair)
        << "N=" << c.n << " ratio=" << c.ratio << " key=" << c.key;
  }
}

TEST(Packetizer, PacketLayout) {
  struct Case {
    size_t length;
    bool key;
    uint32_t ratio;
    size_t data_packets, repair_packets;
  };
  // 1162 bytes fits one packet and 1163 needs two; 8000 bytes at ratio 2000 gives 7 data packets
  // from 6.88 and 2 repair from 1.4.
  const Case cases[] = {
      {1162, false, 5000, 1, 0}, {1162, true, 5000, 1, 0}, {1163, false, 0, 2, 0},
      {1163, true, 0, 2, 2},     {11620, false, 0, 10, 0}, {11620, true, 0, 10, 2},
      {8000, false, 2000, 7, 2}, {1, true, 10000, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "L=" << c.length << " key=" << c.key << " ratio=" << c.ratio);
    Packetizer packetizer;
    packetizer.set_repair_ratio(c.ratio);
    const auto frame = frame_of(c.length, c.key);
    // The placeholder shows that packetize appends after existing contents, which is why every
    // packet is looked up at 1 + k.
    std::vector<Packet> packets(1);  // packetize appends
    packetizer.packetize(frame, packets);
    ASSERT_EQ(packets.size(), 1 + c.data_packets + c.repair_packets);
    const auto n = static_cast<uint16_t>(c.data_packets);
    std::vector<uint8_t> joined;
    for (size_t k = 0; k < c.data_packets; ++k) {
      const Packet& p = packets[1 + k];
      EXPECT_EQ(p.header.stream_type, kStreamVideo);
      EXPECT_EQ(p.header.frame_id, 42u);
      EXPECT_EQ(p.header.packet_index, k);
      EXPECT_EQ(p.header.packet_count, n);
      // Bit 1 marks a key frame and bit 8 the last data packet; repair packets carry 2, plus 1 on
      // a key frame.
      const uint8_t flags = (c.key ? 1 : 0) | (k + 1 == c.data_packets ? 8 : 0);
      EXPECT_EQ(p.header.flags, flags) << "packet " << k;
      EXPECT_EQ(p.header.repair_index, 0);
      EXPECT_EQ(p.header.timestamp_us, k == 0 ? 987654321u : 0u);
      // Only the last data packet is short: 8000 bytes gives six full packets and a last one of
      // 8000 − 6 × 1162 = 1028.
      EXPECT_EQ(p.payload.size(), k + 1 < c.data_packets ? kSymbolSize : c.length - k * kSymbolSize);
      joined.insert(joined.end(), p.payload.begin(), p.payload.end());
    }
    EXPECT_EQ(joined, frame.data);
    for (size_t i = 0; i < c.repair_packets; ++i) {
      const Packet& p = packets[1 + c.data_packets + i];
      EXPECT_EQ(p.header.packet_index, c.data_packets + i);
      EXPECT_EQ(p.header.packet_count, n);
      EXPECT_EQ(p.header.flags, c.key ? 3 : 2);
      EXPECT_EQ(p.header.repair_index, i);
      EXPECT_EQ(p.header.timestamp_us, 0u);
      // Repair payloads are a full symbol even when the last data packet is shorter.
      EXPECT_EQ(p.payload.size(), kSymbolSize);
    }
  }
}

TEST(Packetizer, EmptyAndOversizedFramesAddNothing) {
  Packetizer packetizer;
  std::vector<Packet> packets;
  packetizer.packetize(frame_of(0, true), packets);
  EXPECT_TRUE(packets.empty());

  const test::LogCapture log;
  // 65536 symbols would need 65536 packets, one more than a 16-bit count can hold, so the frame is
  // dropped and the error names frame 9 and its 76152832 bytes.
  packetizer.packetize(frame_of(size_t{65536} * kSymbolSize, false, 9), packets);
  EXPECT_TRUE(packets.empty());
  EXPECT_TRUE(log.contains("error: Packetizer: frame 9 too large (76152832 bytes -> 65536 packets > 0xFFFF) — dropping"))
      << log.dump();
}

TEST(Packetizer, NearTheHeaderLimitRepairIsClamped) {
  ASSERT_TRUE(erasure_code_init());
  Packetizer packetizer;
  packetizer.set_repair_ratio(10000);
  const test::LogCapture log;
  std::vector<Packet> packets;
  // 65400 data packets at ratio 10000 would take 255 repair packets, 65655 in all, so repair is
  // clamped to 135 and the total is 65535; the last repair index is 134 and the last packet index
  // 65534.
  packetizer.packetize(frame_of(size_t{65400} * kSymbolSize, false), packets);
  EXPECT_EQ(packets.size(), 65535u);
  EXPECT_EQ(packets.back().header.packet_index, 65534);
  EXPECT_EQ(packets.back().header.repair_index, 134);
  EXPECT_TRUE(log.contains(
      "error: Packetizer: num_packets(65400) + repair_packets(255) exceeds uint16 range — clamping repair to 135"))
      << log.dump();
}

TEST(Packetizer, RepairIndicesWrapAtEightBits) {
  ASSERT_TRUE(erasure_code_init());
  Packetizer packetizer;
  packetizer.set_repair_ratio(10000);
  std::vector<Packet> packets;
  // 300 data packets at ratio 10000 reach the 255 cap, so packet indices run from 300 to 554.
  packetizer.packetize(frame_of(300 * kSymbolSize, false), packets);
  ASSERT_EQ(packets.size(), 300u + 255u);
  for (uint32_t i = 0; i < 255; ++i) {
    EXPECT_EQ(packets[300 + i].header.packet_index, 300 + i);
    EXPECT_EQ(packets[300 + i].header.repair_index, i & 0xFF);
  }
}

// The sink sees the same packets as the list, with the data packets flushed
// before any repair packet is made.
TEST(Packetizer, TheSinkGetsTheDataPacketsFlushedBeforeTheRepair) {
  ASSERT_TRUE(erasure_code_init());
  // Each packet's index is logged with -1 for a flush, and each payload is copied, so the events
  // and the packets can be compared after packetize returns.
  struct Recorder final : PacketSink {
    void packet(const PacketHeader& header, std::span<const uint8_t> payload) override {
      events.push_back(header.packet_index);
      packets.push_back(Packet{header, std::vector<uint8_t>(payload.begin(), payload.end())});
    }
    void flush() override { events.push_back(-1); }
    std::vector<int> events;  // packet indices, -1 for a flush
    std::vector<Packet> packets;
  };
  struct Case {
    size_t length;
    uint32_t ratio;
    std::vector<int> events;
  };
  // Five symbols at ratio 4000 give 2 repair packets, with a flush after the data and one after
  // the repair. With no repair there is a single flush after the data.
  const std::vector<Case> cases = {
      {5 * kSymbolSize, 4000, {0, 1, 2, 3, 4, -1, 5, 6, -1}},
      {3 * kSymbolSize - 5, 0, {0, 1, 2, -1}},
      {kSymbolSize, 10000, {0, -1}},
  };
  for (const Case& c : cases) {
    Packetizer packetizer;
    packetizer.set_repair_ratio(c.ratio);
    const auto frame = frame_of(c.length, false);
    Recorder recorder;
    packetizer.packetize(frame, recorder);
    EXPECT_EQ(recorder.events, c.events) << c.length;
    std::vector<Packet> listed;
    // The same packetizer then fills a list, which must match the sink's packets header for header
    // and byte for byte.
    packetizer.packetize(frame, listed);
    ASSERT_EQ(recorder.packets.size(), listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(recorder.packets[i].header, listed[i].header) << i;
      EXPECT_EQ(recorder.packets[i].payload, listed[i].payload) << i;
    }
  }
}

}  // namespace
}  // namespace vn::network
