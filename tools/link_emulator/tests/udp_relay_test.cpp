/*
 * Runs UdpRelay end to end over loopback, with Peer objects standing for the launcher and the
 * agent. Each test checks payloads, the apparent source endpoints, minimum delays and the
 * per-direction counters from stats(). A launcher-first mapping acts like a NAT binding: the
 * launcher sends to the listening port and the agent sees the relay's outside port. Answers return
 * to the last launcher source, and rebind() moves the outside port. An agent-first mapping is a
 * fixed forward the other way, and further tests check the bounded waiting queue and open()
 * failures on a taken port or a bad address.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "relay_test_support.h"
#include "udp_relay.h"

namespace vn::link_emulator {
namespace {

using asio::ip::udp;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The two directions have distinct delays, so a test can tell which LinkDirection was applied.
constexpr double kUpDelayMs = 10;
constexpr double kDownDelayMs = 15;

// The down link comes before the up link here, so 15 ms applies toward the launcher and 10 ms
// toward the agent.
LinkProfile delay_only() {
  return LinkProfile{"test", {.delay_ms = kDownDelayMs}, {.delay_ms = kUpDelayMs}};
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A UDP socket on 127.0.0.1 and a free port, standing for the agent or the launcher.
class Peer {
 public:
  // The socket is non-blocking, so receive() can poll through wait_until instead of blocking past
  // its 20 s limit.
  Peer() : socket_(io_, udp::endpoint(asio::ip::address_v4::loopback(), 0)) { socket_.non_blocking(true); }
  uint16_t port() const { return socket_.local_endpoint().port(); }
  void send(const Bytes& bytes, uint16_t port) {
    socket_.send_to(asio::buffer(bytes), udp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  void send(const Bytes& bytes, const udp::endpoint& to) { socket_.send_to(asio::buffer(bytes), to); }
  // The next datagram within 20 s, and its sender in `from`.
  std::optional<Bytes> receive(udp::endpoint& from) {
    Bytes buffer(65536);
    std::optional<Bytes> received;
    // The result of wait_until is ignored, so a timeout shows up as an empty optional. buffer is
    // shrunk only once, by the datagram that ends the wait.
    test::wait_until([&] {
      asio::error_code error;
      const size_t size = socket_.receive_from(asio::buffer(buffer), from, 0, error);
      // Any error counts as "not yet", including the would-block error returned while nothing has
      // arrived.
      if (error) return false;
      buffer.resize(size);
      received = buffer;
      return true;
    });
    return received;
  }

 private:
  asio::io_context io_;
  udp::socket socket_;
};

udp::endpoint udp_loopback(uint16_t port) { return udp::endpoint(asio::ip::address_v4::loopback(), port); }

TEST(UdpRelay, ProbeAndAnswersCrossBothWaysNoSoonerThanTheirDelay) {
  Peer agent;
  Peer launcher;
  UdpRelay relay(delay_only(), 1);
  ASSERT_TRUE(relay.open({{.kind = UdpMappingKind::kLauncherFirst, .target_port = agent.port()}}));
  const uint16_t listen = relay.listen_port(0);
  const uint16_t outside = relay.outside_port(0);
  ASSERT_NE(listen, 0);
  ASSERT_NE(outside, 0);

  // Before the launcher spoke, the relay has nobody to hand the agent's datagrams to.
  agent.send(text("early"), outside);
  // The drop is counted on the relay's thread, so the test polls instead of reading once.
  ASSERT_TRUE(test::wait_until([&] { return relay.stats()[0].down.dropped_no_peer == 1; }));

  // The launcher probes; the agent sees the relay's outside port as the launcher.
  auto sent = Clock::now();
  launcher.send(text("probe"), listen);
  udp::endpoint from;
  const std::optional<Bytes> probe = agent.receive(from);
  ASSERT_TRUE(probe);
  EXPECT_GE(test::ms_since(sent), kUpDelayMs);
  EXPECT_EQ(*probe, text("probe"));
  // The probe must appear to come from the relay's outside port, not from the launcher's own port.
  EXPECT_EQ(from, udp_loopback(outside));

  // The agent answers the probe's source, as it sends its media; the largest
  // datagram passes whole.
  std::mt19937 random(5);
  std::vector<Bytes> media;
  // 65507 bytes is the largest IPv4 UDP payload: 65535 minus 20 IP header bytes and 8 UDP header
  // bytes.
  for (const size_t size : {size_t{1}, size_t{1200}, size_t{65507}}) {
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    media.push_back(std::move(bytes));
  }
  sent = Clock::now();
  // The media goes to `from`, the outside port the probe came from, as an agent replying to its
  // peer would.
  for (const Bytes& bytes : media) agent.send(bytes, from);
  for (const Bytes& bytes : media) {
    udp::endpoint relay_side;
    const std::optional<Bytes> received = launcher.receive(relay_side);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, bytes);
    // Answers must reach the launcher from the listening port it probed.
    EXPECT_EQ(relay_side, udp_loopback(listen));
  }
  EXPECT_GE(test::ms_since(sent), kDownDelayMs);

  const UdpMappingStats stats = relay.stats()[0];
  EXPECT_EQ(stats.up.shaper.passed, 1u);
  EXPECT_EQ(stats.down.shaper.passed, 3u);
  EXPECT_EQ(stats.down.shaper.bytes_passed, 1u + 1200 + 65507);
  EXPECT_GE(stats.down.shaper.max_delay_us, kDownDelayMs * 1000);
  // Neither direction may have any drops or send failures.
  EXPECT_EQ(stats.up.shaper.dropped() + stats.down.shaper.dropped() + stats.up.send_failures + stats.down.send_failures,
            0u);
  // 1 + 1200 + 65507 = 66708, the byte total of the three media datagrams.
  EXPECT_NE(relay.summary().find("passed 3 (66708 bytes)"), std::string::npos) << relay.summary();
}

TEST(UdpRelay, RebindMovesTheOutsidePortAndForgetsTheOldOne) {
  Peer agent;
  Peer launcher;
  UdpRelay relay(delay_only(), 1);
  ASSERT_TRUE(relay.open({{.kind = UdpMappingKind::kLauncherFirst, .target_port = agent.port()}}));
  const uint16_t listen = relay.listen_port(0);

  launcher.send(text("probe"), listen);
  udp::endpoint old_source;
  ASSERT_TRUE(agent.receive(old_source));

  // rebind() runs on the relay's I/O thread and returns only once the new outside port is bound.
  ASSERT_TRUE(relay.rebind());
  const uint16_t new_port = relay.outside_port(0);
  EXPECT_NE(new_port, old_source.port());
  EXPECT_EQ(relay.stats()[0].rebinds, 1u);

  launcher.send(text("again"), listen);
  udp::endpoint new_source;
  // The launcher's next datagram must leave from the new port.
  ASSERT_EQ(agent.receive(new_source), text("again"));
  EXPECT_EQ(new_source, udp_loopback(new_port));

  // What the agent still sends to the old binding goes nowhere; the new one carries.
  agent.send(text("stale"), old_source);
  agent.send(text("fresh"), new_source);
  udp::endpoint from;
  EXPECT_EQ(launcher.receive(from), text("fresh"));
  agent.send(text("fresh again"), new_source);
  EXPECT_EQ(launcher.receive(from), text("fresh again"));
  // Only the two datagrams sent to the new port reach the down shaper; the stale one arrives at a
  // closed socket.
  EXPECT_EQ(relay.stats()[0].down.shaper.offered, 2u);
}

TEST(UdpRelay, AgentFirstMappingForwardsUnsolicitedDatagramsAndTheirAnswers) {
  Peer agent;
  Peer launcher;
  UdpRelay relay(delay_only(), 1);
  // Here the agent sends to the listening port and the target is the launcher, so the 15 ms down
  // link applies to the first datagram.
  ASSERT_TRUE(relay.open({{.kind = UdpMappingKind::kAgentFirst, .target_port = launcher.port()}}));
  const uint16_t listen = relay.listen_port(0);
  const uint16_t outside = relay.outside_port(0);

  auto sent = Clock::now();
  agent.send(text("media"), listen);
  udp::endpoint from;
  ASSERT_EQ(launcher.receive(from), text("media"));
  EXPECT_GE(test::ms_since(sent), kDownDelayMs);
  EXPECT_EQ(from, udp_loopback(outside));

  sent = Clock::now();
  launcher.send(text("answer"), from);
  ASSERT_EQ(agent.receive(from), text("answer"));
  EXPECT_GE(test::ms_since(sent), kUpDelayMs);
  EXPECT_EQ(from, udp_loopback(listen));

  // A port forward, not a NAT binding: rebinding leaves it.
  EXPECT_TRUE(relay.rebind());
  EXPECT_EQ(relay.outside_port(0), outside);
  const UdpMappingStats stats = relay.stats()[0];
  EXPECT_EQ(stats.down.shaper.passed, 1u);
  EXPECT_EQ(stats.up.shaper.passed, 1u);
}

// The first case allows 3 datagrams of 100 bytes. The second allows 2500 bytes, which admits two
// 1000-byte datagrams because a third would make 3000.
TEST(UdpRelay, WaitingDatagramsAreBoundedAndCountedAsQueueFull) {
  struct Case {
    UdpRelayLimits limits;
    size_t size;
    uint64_t expected_passed;
  };
  const Case cases[] = {
      {{.max_queued_datagrams = 3}, 100, 3},
      {{.max_queued_bytes = 2500}, 1000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_passed);
    Peer agent;
    Peer launcher;
    // Nothing is delivered during the test: everything offered stays queued.
    UdpRelay relay(LinkProfile{"slow", {.delay_ms = 60'000}, {.delay_ms = 60'000}}, 1, c.limits);
    ASSERT_TRUE(relay.open({{.kind = UdpMappingKind::kLauncherFirst, .target_port = agent.port()}}));
    for (int i = 0; i < 5; ++i) launcher.send(Bytes(c.size, 0x55), relay.listen_port(0));
    // All five offers must be counted on the relay's thread before the counts are compared.
    ASSERT_TRUE(test::wait_until([&] { return relay.stats()[0].up.shaper.offered == 5; }));
    const ShaperCounters up = relay.stats()[0].up.shaper;
    EXPECT_EQ(up.passed, c.expected_passed);
    EXPECT_EQ(up.dropped_queue_full, 5 - c.expected_passed);
    relay.close();  // drops what waits, without waiting for it
    // A second close() must return quietly.
    relay.close();
  }
}

TEST(UdpRelay, OpenFailsCleanlyOnATakenPortOrAnUnknownTarget) {
  Peer taken;
  UdpRelay on_taken_port(delay_only(), 1);
  // `taken` already holds the listen port, so binding fails. The relay is left without mappings,
  // so rebind() fails and stats() is empty.
  EXPECT_FALSE(on_taken_port.open({{.listen_port = taken.port(), .target_port = 9}}));
  EXPECT_FALSE(on_taken_port.rebind());
  EXPECT_TRUE(on_taken_port.stats().empty());

  UdpRelay bad_address(delay_only(), 1);
  // An unparsable listen address also makes open() fail.
  EXPECT_FALSE(bad_address.open({{.listen_address = "not an address", .target_port = 9}}));
}

}  // namespace
}  // namespace vn::link_emulator
