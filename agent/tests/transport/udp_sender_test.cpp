#include <gtest/gtest.h>

#include <spdlog/fmt/fmt.h>

#include <asio/ip/address_v4.hpp>
#include <asio/ip/udp.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "network/transport/udp_sender.h"
#include "support/fake_datagram_writer.h"
#include "support/log_capture.h"
#include "transport/udp_test_support.h"

namespace vn::network {
namespace {

using test::eventually;
using test::make_packet;
using test::wire_bytes;

size_t lines_containing(const test::LogCapture& log, const std::string& text) {
  const auto lines = log.lines();
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
}

uint32_t frame_id_of(const std::vector<uint8_t>& datagram) {
  const auto header = PacketHeader::parse(datagram);
  return header ? header->frame_id : ~0u;
}

TEST(UdpSender, DatagramsAreHeaderThenPayloadInOrderAndCounted) {
  test::LogCapture log;
  test::IoThreads io(2);
  test::UdpTestPeer launcher;
  uint16_t local_port = 0;
  auto sender = test::open_sender(io.io(), launcher.port(), &local_port);
  ASSERT_NE(sender, nullptr) << log.dump();
  EXPECT_TRUE(log.contains(fmt::format("debug: UDP sender bound to local port {}", local_port)));
  EXPECT_TRUE(log.contains(
      fmt::format("info: UDP sender opened -> 127.0.0.1:{} (initial, will update on probe)", launcher.port())));

  // Without a probe the datagrams go to the initial destination.
  const std::vector<Packet> batch = {make_packet(1, 0), make_packet(2, 100), make_packet(3, 1162)};
  sender->enqueue(batch);
  sender->enqueue({make_packet(4, 16)});
  uint64_t expected_bytes = 0;
  for (const Packet& packet : batch) {
    const auto received = launcher.receive();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, wire_bytes(packet));
    expected_bytes += PacketHeader::kSize + packet.payload.size();
  }
  const auto last = launcher.receive();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(frame_id_of(*last), 4u);
  expected_bytes += PacketHeader::kSize + 16;

  ASSERT_TRUE(eventually([&] { return sender->packets_sent() == 4; }));
  EXPECT_EQ(sender->bytes_sent(), expected_bytes);
  EXPECT_EQ(sender->send_errors(), 0u);
  EXPECT_EQ(sender->queued(), 0u);
  sender->close();
  sender->close();
  EXPECT_EQ(lines_containing(log, "info: UDP sender closed"), 1u);
}

// An IPv6 destination cannot be reached from the IPv4 socket: every send fails.
TEST(UdpSender, SendErrorsAreCountedRateLimitedAndTheChainGoesOn) {
  test::LogCapture log;
  test::IoThreads io(2);
  UdpSender sender(io.io(), "::1", 9, 0);
  ASSERT_TRUE(sender.open()) << log.dump();
  std::vector<Packet> batch;
  for (uint32_t i = 0; i < 130; ++i) batch.push_back(make_packet(i, 10));
  sender.enqueue(batch);
  ASSERT_TRUE(eventually([&] { return sender.send_errors() == 130; })) << sender.send_errors();
  EXPECT_EQ(sender.packets_sent(), 0u);
  EXPECT_EQ(sender.bytes_sent(), 0u);
  EXPECT_EQ(sender.queued(), 0u);
  // The first five and the 120th.
  EXPECT_EQ(lines_containing(log, "warning: UDP send error: "), 6u) << log.dump();
}

// The kernel takes less than it is offered: the chain goes on with the rest,
// counts each refused datagram as one send error and skips it, and keeps the
// order. When the buffer is full the next datagram goes through the socket's
// own asynchronous send (to the real peer here), and batching resumes after it.
TEST(UdpSender, PartialWritesLoseNothingButTheRefusedAndKeepTheOrder) {
  struct Case {
    const char* name;
    std::vector<test::FakeWriteStep> steps;
    std::vector<uint32_t> refused;       // frame ids the kernel refused
    std::vector<uint32_t> sent_on_room;  // frame ids sent when the buffer had room again
  };
  const std::vector<Case> cases = {
      {"short counts", {{.accept = 3}, {.accept = 1}, {.accept = 40}, {.accept = 0}, {.accept = 2}}, {}, {44}},
      {"buffer full mid-batch", {{.accept = 5, .would_block = true}, {.accept = 0, .would_block = true}}, {}, {5, 6}},
      {"one refused mid-batch", {{.accept = 2, .refuse = 1}}, {2}, {}},
      {"refused, then full", {{.accept = 0, .refuse = 2, .would_block = true}, {.accept = 10, .refuse = 1}}, {0, 1, 13},
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    test::IoThreads io(2);
    test::UdpTestPeer launcher;
    test::FakeDatagramWire wire;
    wire.script(c.steps);
    UdpSender sender(io.io(), "127.0.0.1", launcher.port(), 0, [&](uintptr_t) { return wire.make_writer(); });
    ASSERT_TRUE(sender.open()) << log.dump();
    std::vector<Packet> batch;
    for (uint32_t i = 0; i < 100; ++i) batch.push_back(make_packet(i, 10 + i));
    sender.enqueue(batch);

    ASSERT_TRUE(eventually([&] { return sender.packets_sent() + sender.send_errors() == 100; }))
        << sender.packets_sent() << " sent, " << sender.send_errors() << " errors";
    EXPECT_EQ(sender.packets_sent(), 100 - c.refused.size());
    EXPECT_EQ(sender.send_errors(), c.refused.size());
    EXPECT_EQ(lines_containing(log, "warning: UDP send error: No buffer space available"), c.refused.size());
    std::vector<std::vector<uint8_t>> on_wire, on_room;
    uint64_t expected_bytes = 0;
    for (const Packet& packet : batch) {
      const auto is = [&](const std::vector<uint32_t>& ids) {
        return std::find(ids.begin(), ids.end(), packet.header.frame_id) != ids.end();
      };
      if (is(c.refused)) continue;
      (is(c.sent_on_room) ? on_room : on_wire).push_back(wire_bytes(packet));
      expected_bytes += PacketHeader::kSize + packet.payload.size();
    }
    EXPECT_EQ(wire.accepted(), on_wire);
    for (const auto& expected : on_room) {
      const auto received = launcher.receive();
      ASSERT_TRUE(received.has_value());
      EXPECT_EQ(*received, expected);
    }
    EXPECT_EQ(sender.bytes_sent(), expected_bytes);
    EXPECT_EQ(sender.queued(), 0u);
    for (const size_t offered : wire.offered()) EXPECT_LE(offered, kMaxDatagramsPerWrite);
  }
}

// Datagrams laid out by the producer go out as they are, after the queued
// ones, and the observer sees the running total of datagrams handed over.
TEST(UdpSender, LaidOutDatagramsAreQueuedAsTheyAreAndTheObserverCountsThem) {
  test::LogCapture log;
  test::IoThreads io(2);
  test::FakeDatagramWire wire;
  wire.script({{.accept = 7}});
  UdpSender sender(io.io(), "127.0.0.1", 9, 0, [&](uintptr_t) { return wire.make_writer(); });
  ASSERT_TRUE(sender.open()) << log.dump();
  std::atomic<uint64_t> handed{0};
  sender.set_handed_observer([&](uint64_t total) { handed = total; });
  std::vector<Datagram> datagrams;
  for (uint8_t i = 0; i < 20; ++i) datagrams.push_back(Datagram(30, i));
  const std::vector<Datagram> expected = datagrams;
  datagrams.reserve(64);
  sender.enqueue_datagrams(datagrams);
  EXPECT_TRUE(datagrams.empty());
  EXPECT_GE(datagrams.capacity(), 64u);
  ASSERT_TRUE(eventually([&] { return handed.load() == 20; })) << handed.load();
  EXPECT_EQ(wire.accepted(), expected);
  EXPECT_EQ(sender.bytes_sent(), 20u * 30);
}

// Paced at 1 MB/s in bursts of 10 KB: a 100 KB frame leaves its first burst
// at once and the rest at the rate, whole and in order; closing while the
// chain waits for credit ends it.
TEST(UdpSender, PacingSpreadsALargeFrameAtTheRateAndCloseEndsTheWait) {
  test::LogCapture log;
  test::IoThreads io(2);
  test::FakeDatagramWire wire;
  UdpSender sender(io.io(), "127.0.0.1", 9, 0, [&](uintptr_t) { return wire.make_writer(); });
  ASSERT_TRUE(sender.open()) << log.dump();
  sender.set_pacing(1'000'000, 10'000);
  std::vector<Datagram> frame;
  for (uint32_t i = 0; i < 100; ++i) frame.push_back(Datagram(1000, static_cast<uint8_t>(i)));
  const std::vector<Datagram> expected = frame;
  const auto start = std::chrono::steady_clock::now();
  sender.enqueue_datagrams(frame);
  // The burst, sent inline, and perhaps one more on the credit of the
  // microseconds it took.
  EXPECT_GE(wire.accepted().size(), 10u);
  EXPECT_LE(wire.accepted().size(), 11u);
  ASSERT_TRUE(eventually([&] { return sender.packets_sent() == 100; })) << sender.packets_sent();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(wire.accepted(), expected);
  // 90 KB beyond the burst at 1 byte/us (less the last datagram's debt).
  EXPECT_GE(elapsed, std::chrono::milliseconds(85));

  // Off and on again at 1 KB/s: a full burst of 5 KB goes, then the chain
  // waits for seconds.
  sender.set_pacing(0, 0);
  sender.set_pacing(1'000, 5'000);
  for (uint32_t i = 0; i < 20; ++i) frame.push_back(Datagram(1000, 7));
  sender.enqueue_datagrams(frame);
  ASSERT_TRUE(eventually([&] { return sender.packets_sent() >= 105; })) << sender.packets_sent();
  const uint64_t before_close = sender.packets_sent();
  EXPECT_LE(before_close, 106u);
  const auto closing = std::chrono::steady_clock::now();
  sender.close();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sender.packets_sent(), before_close);
}

// A stalled link: the kernel's buffer is full and the I/O threads have not
// run yet, so the chain waits with its first datagram and the queue grows.
TEST(UdpSender, OverflowDropsTheOldestAndKeepsWholeBatches) {
  test::LogCapture log;
  test::IoThreads io(2, /*start_now=*/false);
  test::UdpTestPeer launcher;
  test::FakeDatagramWire wire;
  wire.script({{.accept = 0, .would_block = true}});
  UdpSender sender(io.io(), "127.0.0.1", launcher.port(), 0, [&](uintptr_t) { return wire.make_writer(); });
  ASSERT_TRUE(sender.open()) << log.dump();
  sender.enqueue({make_packet(1000, 8)});
  EXPECT_EQ(sender.queued(), 0u);  // taken by the chain, which waits for room

  std::vector<Packet> big;
  for (uint32_t i = 0; i < 751; ++i) big.push_back(make_packet(i, 8));
  sender.enqueue(big);
  EXPECT_EQ(sender.queued(), 751u);
  EXPECT_FALSE(log.contains("queue overflow"));

  sender.enqueue({make_packet(751, 8), make_packet(752, 8), make_packet(753, 8)});
  EXPECT_EQ(sender.queued(), 753u);
  EXPECT_TRUE(log.contains("warning: UDP sender: queue overflow, dropped 1 stale packets")) << log.dump();

  io.start();
  const auto waited = launcher.receive();  // sent once there was room
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(frame_id_of(*waited), 1000u);
  ASSERT_TRUE(eventually([&] { return sender.packets_sent() == 754; })) << sender.packets_sent();
  const auto on_wire = wire.accepted();
  ASSERT_EQ(on_wire.size(), 753u);
  EXPECT_EQ(frame_id_of(on_wire.front()), 1u);
  EXPECT_EQ(frame_id_of(on_wire.back()), 753u);
  EXPECT_EQ(sender.bytes_sent(), 754u * (PacketHeader::kSize + 8));
}

TEST(UdpSender, ProbeAfterATimedOutWaitStillMovesTheDestination) {
  test::LogCapture log;
  test::IoThreads io(2);
  test::UdpTestPeer initial, launcher;
  uint16_t local_port = 0;
  auto sender = test::open_sender(io.io(), initial.port(), &local_port);
  ASSERT_NE(sender, nullptr) << log.dump();
  sender->start_probe_listening();

  EXPECT_FALSE(sender->wait_for_probe(1, [] { return false; }));
  EXPECT_TRUE(log.contains(fmt::format(
      "warning: UDP sender: no probe received within 1s - using TCP-derived endpoint 127.0.0.1:{}", initial.port())))
      << log.dump();
  sender->enqueue({make_packet(1, 20)});
  const auto before = initial.receive();
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(frame_id_of(*before), 1u);

  launcher.send_to(test::probe({}), local_port);
  ASSERT_TRUE(sender->wait_for_probe(10, {})) << log.dump();
  EXPECT_TRUE(log.contains(fmt::format("info: UDP sender: destination updated -> 127.0.0.1:{}", launcher.port())));
  sender->enqueue({make_packet(2, 20)});
  const auto after = launcher.receive();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(frame_id_of(*after), 2u);
}

// Timeout 0 has no deadline: only the predicate (or a probe) ends the wait.
TEST(UdpSender, CloseDuringAWaitWithoutDeadlineEndsItByThePredicate) {
  test::LogCapture log;
  test::IoThreads io(2);
  uint16_t local_port = 0;
  auto sender = test::open_sender(io.io(), 9, &local_port);
  ASSERT_NE(sender, nullptr) << log.dump();
  sender->start_probe_listening();

  std::atomic<int> calls{0};
  std::atomic<bool> ending{false};
  auto waiter = std::async(std::launch::async, [&] {
    return sender->wait_for_probe(0, [&] {
      ++calls;
      return ending.load();
    });
  });
  ASSERT_TRUE(eventually([&] { return calls.load() >= 2; }));
  ending = true;
  sender->close();
  ASSERT_EQ(waiter.wait_for(test::kHangGuard), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  EXPECT_TRUE(log.contains("warning: UDP sender: probe wait aborted (session ending)")) << log.dump();
  EXPECT_FALSE(log.contains("no probe received within")) << log.dump();
  // The pending probe receive ends silently.
  EXPECT_FALSE(log.contains("probe recv error")) << log.dump();
  EXPECT_TRUE(log.contains("info: UDP sender closed"));
}

// The launcher probes both fixed ports; each sender accepts only its own
// stream's token.
TEST(UdpSender, VideoAndAudioSendersOwnTheFixedPortsAndTheirTokens) {
  test::LogCapture log;
  test::IoThreads io(2);
  test::UdpTestPeer launcher;
  const std::vector<uint8_t> video_key(32, 0xA1), audio_key(32, 0xB2);
  const std::vector<uint8_t> video_token(video_key.begin(), video_key.begin() + 8);
  const std::vector<uint8_t> audio_token(audio_key.begin(), audio_key.begin() + 8);
  UdpSender video(io.io(), "127.0.0.1", launcher.port(), kVideoLocalPort);
  UdpSender audio(io.io(), "127.0.0.1", launcher.port(), kAudioLocalPort);
  ASSERT_TRUE(video.open()) << log.dump();
  ASSERT_TRUE(audio.open()) << log.dump();
  video.set_probe_token(video_key.data(), video_key.size());
  audio.set_probe_token(audio_key.data(), audio_key.size());
  video.start_probe_listening();
  audio.start_probe_listening();

  launcher.send_to(test::probe(audio_token), kVideoLocalPort);
  ASSERT_TRUE(eventually([&] {
    return log.contains(
        fmt::format("debug: UDP sender: ignoring invalid probe (12 bytes) from 127.0.0.1:{}", launcher.port()));
  })) << log.dump();
  launcher.send_to(test::probe(video_token), kVideoLocalPort);
  launcher.send_to(test::probe(audio_token), kAudioLocalPort);
  ASSERT_TRUE(video.wait_for_probe(10, {})) << log.dump();
  ASSERT_TRUE(audio.wait_for_probe(10, {})) << log.dump();
  EXPECT_EQ(lines_containing(log, "info: UDP sender: hole-punch probe received from"), 2u) << log.dump();
}

TEST(UdpSender, OpenFailsOnABadAddressOrABusyPort) {
  test::LogCapture log;
  asio::io_context io;
  {
    UdpSender sender(io, "launcher.local", 9, 0);
    EXPECT_FALSE(sender.open());
    EXPECT_TRUE(log.contains("error: UDP sender open failed: ")) << log.dump();
  }
  asio::ip::udp::socket holder(io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
  UdpSender sender(io, "127.0.0.1", 9, holder.local_endpoint().port());
  EXPECT_FALSE(sender.open());
  EXPECT_EQ(lines_containing(log, "error: UDP sender open failed: "), 2u) << log.dump();
}

}  // namespace
}  // namespace vn::network
