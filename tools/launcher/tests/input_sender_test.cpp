/*
 * Tests the launcher's input path. InputSealer stamps each packet with its own 16-bit sequence and
 * seals it into a fixed-size datagram. InputSender sends those datagrams over a UDP socket, and
 * send only succeeds between open and close. InputPlayer replays a script of send and wait steps
 * through a callback, driven by an io_context. Each test checks its results by opening the
 * datagrams with open_input_datagram or by recording what was passed to the callback.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <vector>

#include "input/input_packet.h"
#include "input_player.h"
#include "input_sealer.h"
#include "input_sender.h"
#include "test_stream.h"
#include "udp_wait.h"

namespace vn::launcher {
namespace {

using asio::ip::udp;

// Opens a datagram with the given key and records a non-fatal failure unless the result is ok. The
// packet is returned either way, so a failed open also shows up as a mismatch at the caller.
InputPacket open_or_fail(const StreamKey& key, std::span<const uint8_t> datagram) {
  InputPacket packet;
  EXPECT_EQ(open_input_datagram(key, datagram, &packet), InputOpenResult::ok);
  return packet;
}

TEST(LauncherInputSealer, NumbersRecordsAcrossTheWrapWithFreshNonces) {
  ASSERT_GE(sodium_init(), 0);
  const StreamKey key = test::key_of(0x40);
  const std::vector<InputPacket> packets = {InputPacket::key(true, 0x41, 0x1E, false),
                                            InputPacket::mouse_move(-3, 4, kButtonLeft), InputPacket::wheel(-120),
                                            InputPacket::nop()};
  // Starting at 65534 makes the four packets get 65534, 65535, 0 and 1, so the 16-bit sequence
  // wraps inside the loop.
  InputSealer sealer(key, 65534);
  std::set<std::vector<uint8_t>> nonces;
  uint16_t expected_seq = 65534;
  for (InputPacket packet : packets) {
    packet.seq = 777;  // whatever the caller left there is replaced
    const auto datagram = sealer.seal(packet);
    ASSERT_EQ(datagram.size(), kInputDatagramSize);
    // The first kInputNonceSize bytes of each datagram are its nonce. Collecting them in a set
    // lets the final size check prove that every record had a distinct nonce.
    nonces.emplace(datagram.begin(), datagram.begin() + kInputNonceSize);

    InputPacket want = packet;
    // Seal overwrites seq with the sealer's own counter, and every other field must come back
    // unchanged.
    want.seq = expected_seq++;
    EXPECT_EQ(open_or_fail(key, datagram), want);
    InputPacket ignored;
    // A datagram opened with any other key must be refused as auth_failed rather than opened into
    // a garbled packet.
    EXPECT_EQ(open_input_datagram(test::key_of(0x41), datagram, &ignored), InputOpenResult::auth_failed);
  }
  EXPECT_EQ(expected_seq, 2) << "65534, 65535, 0, 1";
  // next_seq is the number the next seal would use, one past the last one handed out.
  EXPECT_EQ(sealer.next_seq(), 2);
  EXPECT_EQ(nonces.size(), packets.size());
}

TEST(LauncherInputSender, DatagramsReachTheAgentsPortInOrder) {
  ASSERT_GE(sodium_init(), 0);
  const StreamKey key = test::key_of(0x10);
  asio::io_context io;
  udp::socket agent(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  // This sender numbers its records from 7.
  InputSender sender(io, key, 7);
  // A refused send must neither count a record nor use up a sequence number; the seq check below
  // proves the second part.
  EXPECT_FALSE(sender.send(InputPacket::nop())) << "not open yet";
  EXPECT_EQ(sender.records_sent(), 0u);
  std::string error;
  ASSERT_TRUE(sender.open(agent.local_endpoint(), error)) << error;

  constexpr int kCount = 5;
  for (int i = 0; i < kCount; ++i) EXPECT_TRUE(sender.send(InputPacket::wheel(static_cast<int16_t>(i))));
  EXPECT_EQ(sender.records_sent(), uint64_t{kCount});
  // Over loopback the datagrams arrive in send order, so the record with wheel delta i must carry
  // seq 7 + i.
  for (int i = 0; i < kCount; ++i) {
    udp::endpoint from;
    const auto datagram = test::receive_within(agent, from);
    ASSERT_TRUE(datagram);
    const InputPacket packet = open_or_fail(key, *datagram);
    EXPECT_EQ(packet.wheel_delta(), i);
    EXPECT_EQ(packet.seq, 7 + i) << "a send before open() uses no seq";
  }

  // A second close must be harmless, and after close send is refused again without changing the
  // count.
  sender.close();
  sender.close();
  EXPECT_FALSE(sender.send(InputPacket::nop()));
  EXPECT_EQ(sender.records_sent(), uint64_t{kCount});
}

// The records a player sent, in order.
struct Recorder {
  std::vector<InputPacket> sent;
  // The returned callback captures this, so the Recorder must outlive any player holding the
  // callback.
  InputPlayer::SendRecord sink() {
    return [this](const InputPacket& packet) { sent.push_back(packet); };
  }
};

TEST(LauncherInputPlayer, PlaysLongRunsAndWaitsInOrder) {
  asio::io_context io;
  std::vector<InputStep> steps;
  std::vector<InputPacket> expected;
  // Far more records than one turn sends, with zero waits in between.
  for (int i = 0; i < 200; ++i) {
    expected.push_back(InputPacket::mouse_move(static_cast<int16_t>(i), 0, 0));
    steps.push_back(InputStep::send(expected.back()));
    // A zero-length wait follows i = 69 and i = 139, so two waits are mixed into the 200 sends.
    if (i % 70 == 69) steps.push_back(InputStep::wait(0));
  }
  Recorder recorder;
  InputPlayer player(io, steps, recorder.sink());
  EXPECT_TRUE(recorder.sent.empty()) << "nothing before start()";
  player.start();
  // A second start must not replay the script or send any record twice.
  player.start();  // once only
  EXPECT_TRUE(test::run_until(io, [&] { return player.finished(); }));
  EXPECT_EQ(recorder.sent, expected);
  // steps_played counts the waits as well as the sends: 200 + 2 = 202.
  EXPECT_EQ(player.steps_played(), steps.size());
}

TEST(LauncherInputPlayer, StoppingDropsTheRestOfTheScript) {
  asio::io_context io;
  const std::vector<InputStep> steps = {InputStep::send(InputPacket::wheel(1)), InputStep::wait(60000),
                                        InputStep::send(InputPacket::wheel(2))};
  Recorder recorder;
  InputPlayer player(io, steps, recorder.sink());
  player.start();
  // Stopping during the 60 s wait: wheel(1) still arrives, but nothing after the wait may be sent.
  player.stop();
  player.stop();
  io.run();  // returns at once: the wait's timer is cancelled
  EXPECT_EQ(recorder.sent, std::vector<InputPacket>{InputPacket::wheel(1)});
  // A stopped player never reports finished, so stopping is not mistaken for playing to the end.
  EXPECT_FALSE(player.finished());

  // Stopped before it started: nothing at all.
  Recorder never;
  InputPlayer stopped(io, steps, never.sink());
  // A stop before start leaves nothing for the later start to play.
  stopped.stop();
  stopped.start();
  // The earlier run returned once it ran out of work, which leaves the io_context stopped; without
  // restart the next run would do nothing.
  io.restart();
  io.run();
  EXPECT_TRUE(never.sent.empty());
}

}  // namespace
}  // namespace vn::launcher
