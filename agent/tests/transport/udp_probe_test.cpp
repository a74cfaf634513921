/*
 * Tests how UdpSender checks hole-punch probes and picks its destination from them. In each
 * ProbeValidation case a candidate socket sends the case's datagram. The sender either accepts it,
 * and the next packet goes to the candidate, or logs it as ignored, after which a sentinel's valid
 * probe decides instead. ProbeRebinding checks that with a token a valid probe from a new source
 * port moves the destination, while repeats and wrong tokens do not. Without a token only the
 * first probe counts. The sender's behaviour is read from its log lines and from which test peer
 * receives the next packet.
 */
#include <gtest/gtest.h>

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "network/transport/udp_sender.h"
#include "support/log_capture.h"
#include "transport/udp_test_support.h"

namespace vn::network {
namespace {

using test::probe;

// The stream's session key; its first 8 bytes are the probe token.
constexpr std::array<uint8_t, 32> kKey{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                       0xCC, 0xDD, 0xEE, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                       0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x12};
// set_probe_token is given the whole key, and the probes the test builds carry only these first 8
// bytes.
const std::vector<uint8_t> kToken(kKey.begin(), kKey.begin() + 8);

// kNone sets no token, so only the magic is checked. kTooShort hands over 4 bytes, which the
// sender warns about before falling back to the magic alone.
enum class Token { kNone, kKey, kTooShort };

struct ProbeCase {
  const char* name;
  Token token;
  std::vector<uint8_t> datagram;
  bool valid;
  // A token probe is 4 magic bytes plus 8 token bytes, 12 in all; the 100-byte long datagram shows
  // as 64 because that is all the probe buffer takes.
  size_t seen_size;  // what the 64-byte probe buffer holds of it
};

// gtest uses this to print a case under its name instead of its raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

// The inner copy returns the end of `bytes` in `out`, and `more` is copied from there, so the
// result is bytes followed by more.
std::vector<uint8_t> with(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& more) {
  std::vector<uint8_t> out(bytes.size() + more.size());
  std::copy(more.begin(), more.end(), std::copy(bytes.begin(), bytes.end(), out.begin()));
  return out;
}

std::vector<uint8_t> long_datagram() {
  return with(probe(kToken), std::vector<uint8_t>(88, 0x5A));
}

std::vector<ProbeCase> probe_cases() {
  // Flipping one bit of the last byte gives a token that differs from the right one in a single
  // bit.
  std::vector<uint8_t> wrong_token = kToken;
  wrong_token[7] ^= 0x01;
  // With a token only an exact 12-byte probe with the right magic and token passes. Without one,
  // any datagram that starts with the magic passes, whatever its length. Fewer than 4 bytes, a
  // lowercase magic or an empty datagram fail.
  return {
      {"TokenExact", Token::kKey, probe(kToken), true, 12},
      {"TokenOneExtraByte", Token::kKey, with(probe(kToken), {0x00}), false, 13},
      {"TokenMagicOnly", Token::kKey, probe({}), false, 4},
      {"TokenWrong", Token::kKey, probe(wrong_token), false, 12},
      {"TokenWrongMagic", Token::kKey, with({'V', 'N', 'P', '2'}, kToken), false, 12},
      {"TokenLongDatagram", Token::kKey, long_datagram(), false, 64},
      {"NoTokenMagicOnly", Token::kNone, probe({}), true, 4},
      {"NoTokenThirteenBytes", Token::kNone, with(probe(kToken), {0x00}), true, 13},
      {"NoTokenLongDatagram", Token::kNone, long_datagram(), true, 64},
      {"NoTokenShort", Token::kNone, {'V', 'N', 'P'}, false, 3},
      {"NoTokenLowercaseMagic", Token::kNone, {'v', 'n', 'p', '1'}, false, 4},
      {"NoTokenEmpty", Token::kNone, {}, false, 0},
      {"ShortKeyMagicOnly", Token::kTooShort, probe({}), true, 4},
  };
}

class ProbeValidation : public ::testing::TestWithParam<ProbeCase> {};

// The candidate probe comes from one launcher socket; a valid probe from a
// second socket follows. The first valid one of the two decides where the
// next datagram goes.
TEST_P(ProbeValidation, FirstValidProbeDecidesTheDestination) {
  const ProbeCase& c = GetParam();
  test::LogCapture log;
  test::IoThreads io(2);
  // initial is where the sender starts out, candidate sends the case's datagram, and sentinel
  // sends a valid probe when the candidate's is rejected.
  test::UdpTestPeer initial, candidate, sentinel;
  uint16_t local_port = 0;
  auto sender = test::open_sender(io.io(), initial.port(), &local_port);
  ASSERT_NE(sender, nullptr) << log.dump();
  if (c.token == Token::kKey) sender->set_probe_token(kKey.data(), kKey.size());
  if (c.token == Token::kTooShort) {
    sender->set_probe_token(kKey.data(), 4);
    EXPECT_TRUE(log.contains("warning: UDP sender: probe token too short (4B) — magic-only validation"));
  }
  sender->start_probe_listening();
  // The listening message names the local port, which is where every probe below is sent.
  EXPECT_TRUE(log.contains(fmt::format("info: UDP sender: waiting for hole-punch probe on port {}...", local_port)));

  candidate.send_to(c.datagram, local_port);
  if (c.valid) {
    // Launchers repeat their probes; so does this one, as Wine now and then
    // delivers an over-long datagram as an empty one.
    bool received = sender->wait_for_probe(1, {});
    for (int attempt = 0; attempt < 9 && !received; ++attempt) {
      candidate.send_to(c.datagram, local_port);
      received = sender->wait_for_probe(1, {});
    }
    ASSERT_TRUE(received) << log.dump();
    EXPECT_TRUE(log.contains(fmt::format("info: UDP sender: hole-punch probe received from 127.0.0.1:{} ({} bytes)",
                                         candidate.port(), c.seen_size)))
        << log.dump();
  } else {
    // The ignored line carries the seen size and the candidate's port; the datagram is resent up
    // to five times in all, with a one-second wait for the line each time.
    const std::string ignored = fmt::format("debug: UDP sender: ignoring invalid probe ({} bytes) from 127.0.0.1:{}",
                                            c.seen_size, candidate.port());
    bool seen = test::eventually([&] { return log.contains(ignored); }, std::chrono::seconds(1));
    for (int attempt = 0; attempt < 4 && !seen; ++attempt) {
      candidate.send_to(c.datagram, local_port);
      seen = test::eventually([&] { return log.contains(ignored); }, std::chrono::seconds(1));
    }
    ASSERT_TRUE(seen) << log.dump();
  }
  // After an invalid candidate the sentinel's probe is the first valid one.
  if (!c.valid) {
    // The sentinel's token probe passes in every mode: with the key it is exact, and magic-only
    // checking accepts anything that starts with the magic.
    sentinel.send_to(probe(kToken), local_port);
    ASSERT_TRUE(sender->wait_for_probe(10, {})) << log.dump();
  }

  const Packet packet = test::make_packet(7, 40);
  sender->enqueue({packet});
  // The first accepted probe fixes the destination, so the packet must reach whichever peer sent
  // it.
  test::UdpTestPeer& expected = c.valid ? candidate : sentinel;
  EXPECT_TRUE(log.contains(fmt::format("info: UDP sender: destination updated -> 127.0.0.1:{}", expected.port())));
  const auto received = expected.receive();
  ASSERT_TRUE(received.has_value());
  // The received bytes must equal the packet's header followed by its payload.
  EXPECT_EQ(*received, test::wire_bytes(packet));
}

// A NAT that changes its mapping: the launcher's next probe comes from a new
// port. With a token the stream follows it (once per move, repeats change
// nothing); without one the first probe decides for good.
TEST(ProbeRebinding, TokenProbesFromANewAddressMoveTheStream) {
  for (const bool with_token : {true, false}) {
    SCOPED_TRACE(with_token ? "token" : "magic only");
    test::LogCapture log;
    test::IoThreads io(2);
    test::UdpTestPeer initial, before, after;
    uint16_t local_port = 0;
    auto sender = test::open_sender(io.io(), initial.port(), &local_port);
    ASSERT_NE(sender, nullptr) << log.dump();
    if (with_token) sender->set_probe_token(kKey.data(), kKey.size());
    sender->start_probe_listening();
    const std::vector<uint8_t> good = with_token ? probe(kToken) : probe({});
    // The first valid probe comes from `before`, and packet 1 arriving there confirms the starting
    // destination.
    before.send_to(good, local_port);
    ASSERT_TRUE(sender->wait_for_probe(10, {})) << log.dump();
    sender->enqueue({test::make_packet(1, 20)});
    ASSERT_TRUE(before.receive().has_value());

    before.send_to(good, local_port);  // a repeat from the same place
    const std::vector<uint8_t> wrong_token(8, 0x5A);
    // With a token, `after` first sends a probe with the wrong token, which must be ignored, then
    // a good one; without a token its valid probe must change nothing.
    after.send_to(with_token ? probe(wrong_token) : good, local_port);
    if (with_token) {
      after.send_to(good, local_port);
      const std::string moved = fmt::format("info: UDP sender: destination updated -> 127.0.0.1:{}", after.port());
      ASSERT_TRUE(test::eventually([&] { return log.contains(moved); })) << log.dump();
      EXPECT_TRUE(log.contains(fmt::format("debug: UDP sender: ignoring invalid probe (12 bytes) from 127.0.0.1:{}",
                                           after.port())));
    } else {
      // Without a token no log line marks the end, so a fixed sleep gives the sender time to
      // handle both probes before the count.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto lines = log.lines();
    const auto updates = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("info: UDP sender: destination updated -> ") != std::string::npos;
    });
    // With a token there are two updates, the first probe and the move to `after`, and the repeat
    // from `before` adds none; without one only the first update occurs.
    EXPECT_EQ(updates, with_token ? 2 : 1) << log.dump();
    sender->enqueue({test::make_packet(2, 20)});
    test::UdpTestPeer& expected = with_token ? after : before;
    const auto received = expected.receive();
    ASSERT_TRUE(received.has_value());
    // Frame id 2 shows this is the packet sent after the probes, not a leftover of packet 1.
    EXPECT_EQ(PacketHeader::parse(*received)->frame_id, 2u);
  }
}

// Each instance is named after its case, so a failing case shows up as, for example, TokenExact.
INSTANTIATE_TEST_SUITE_P(Probes, ProbeValidation, ::testing::ValuesIn(probe_cases()),
                         [](const ::testing::TestParamInfo<ProbeCase>& p) { return p.param.name; });

}  // namespace
}  // namespace vn::network
