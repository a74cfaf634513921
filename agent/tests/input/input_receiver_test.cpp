#include "input/input_receiver.h"

#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "input/input_packet.h"
#include "support/fake_input_injector.h"
#include "support/io_threads.h"
#include "support/log_capture.h"

namespace vn {
namespace {

using asio::ip::udp;
using test::FakeInputInjector;

constexpr std::array<uint8_t, kInputKeySize> kReceiverKey{0x11, 0x22, 0x33, 0x44, 0x55};
constexpr std::array<uint8_t, kInputKeySize> kForgerKey{0x99};

std::vector<uint8_t> sealed(InputPacket packet, uint16_t seq, std::span<const uint8_t, kInputKeySize> key = kReceiverKey) {
  packet.seq = seq;
  std::array<uint8_t, kInputNonceSize> nonce;
  randombytes_buf(nonce.data(), nonce.size());
  const auto datagram = seal_input_datagram(key, packet, nonce);
  return {datagram.begin(), datagram.end()};
}

// 57 bytes that authenticate: a 29-byte plaintext.
std::vector<uint8_t> sealed_too_long() {
  std::array<uint8_t, kInputPacketSize + 1> plaintext{};
  plaintext[1] = static_cast<uint8_t>(InputType::wheel);
  std::vector<uint8_t> datagram(kInputNonceSize + plaintext.size() + kInputTagSize);
  randombytes_buf(datagram.data(), kInputNonceSize);
  unsigned long long length = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(datagram.data() + kInputNonceSize, &length, plaintext.data(),
                                            plaintext.size(), nullptr, 0, nullptr, datagram.data(), kReceiverKey.data());
  return datagram;
}

// A receiver on a free loopback port with a fake injector, and a launcher
// socket that sends to it.
class InputReceiverTest : public ::testing::Test {
 protected:
  InputReceiverTest() : receiver_(io_.io(), injector_), launcher_(io_.io(), udp::v4()) {}

  void start(bool keyed = true) {
    if (keyed) {
      ASSERT_TRUE(receiver_.set_key(kReceiverKey.data(), kReceiverKey.size()));
    }
    ASSERT_TRUE(receiver_.start(0));
    ASSERT_NE(receiver_.local_port(), 0);
  }

  void send(const std::vector<uint8_t>& datagram) {
    launcher_.send_to(asio::buffer(datagram), udp::endpoint(asio::ip::address_v4::loopback(), receiver_.local_port()));
  }

  // Waits until the receiver has read `count` datagrams in all.
  void wait_received(uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (receiver_.received() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(receiver_.received(), count);
  }

  // Waits a little for `done`; the caller checks what it waited for.
  static void settle(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  test::IoThreads io_{2};
  FakeInputInjector injector_;
  InputReceiver receiver_;
  udp::socket launcher_;
};

TEST_F(InputReceiverTest, AppliesEachValidRecordOnceAndDropsTheRest) {
  start();
  struct Step {
    const char* name;
    std::vector<uint8_t> datagram;
    uint64_t applied_after;
    size_t injected_after;
  };
  const auto first_move = sealed(InputPacket::mouse_move(5, 5, 0), 65534);
  const Step steps[] = {
      {"first record", first_move, 1, 1},
      {"the same datagram again", first_move, 1, 1},
      {"next", sealed(InputPacket::mouse_buttons(kButtonLeft), 65535), 2, 2},
      {"after 65535 comes 0", sealed(InputPacket::mouse_buttons(kButtonLeft), 0), 3, 2},  // unchanged: not injected
      {"63 behind, never seen", sealed(InputPacket::wheel(120), 65473), 4, 3},
      {"64 behind, never seen", sealed(InputPacket::wheel(120), 65472), 4, 3},
      {"57 bytes that authenticate", sealed_too_long(), 4, 3},
      {"55 bytes", std::vector<uint8_t>(55, 0x5A), 4, 3},
      {"forged", sealed(InputPacket::wheel(120), 1, kForgerKey), 4, 3},
      {"unknown type", [] { InputPacket p; p.input_type = 77; return sealed(p, 2); }(), 5, 3},
      {"no operation", sealed(InputPacket::nop(), 3), 6, 3},
      {"key down", sealed(InputPacket::key(true, 0x41, 0x1E, false), 4), 7, 4},
  };
  uint64_t sent = 0;
  for (const Step& step : steps) {
    send(step.datagram);
    wait_received(++sent);
    // A datagram is counted as received before it is handled; the previous
    // one is handled by now (one receive at a time), this one soon.
    settle([&] { return receiver_.applied() == step.applied_after && injector_.inputs().size() == step.injected_after; });
    EXPECT_EQ(receiver_.applied(), step.applied_after) << step.name;
    EXPECT_EQ(injector_.inputs().size(), step.injected_after) << step.name;
  }

  test::LogCapture log;
  injector_.clear();
  receiver_.stop();
  const auto batches = injector_.batches();
  ASSERT_EQ(batches.size(), 3u);  // the held key, the 11 modifiers, the 3 buttons
  EXPECT_EQ(batches[0], (std::vector<InjectedInput>{InjectedInput::key(0x41, 0x1E, kKeyUp | kKeyScanCode)}));
  EXPECT_EQ(batches[1].size(), 11u);
  EXPECT_EQ(batches[2].size(), 3u);
  EXPECT_TRUE(log.contains("InputReceiver: released 1 tracked pressed keys")) << log.dump();
  EXPECT_TRUE(log.contains("InputReceiver: stopped (12 received, 7 applied)")) << log.dump();

  // Stopping again does nothing, and nothing more is read.
  injector_.clear();
  receiver_.stop();
  EXPECT_TRUE(injector_.batches().empty());
  EXPECT_EQ(receiver_.received(), 12u);
}

TEST_F(InputReceiverTest, WithoutAKeyEveryDatagramIsCountedAndDropped) {
  test::LogCapture log;
  EXPECT_FALSE(receiver_.set_key(kReceiverKey.data(), 31));
  EXPECT_TRUE(log.contains("error: InputReceiver: invalid key size 31")) << log.dump();
  start(false);
  send(sealed(InputPacket::key(true, 0x41, 0x1E, false), 1));
  send(sealed(InputPacket::key(true, 0x42, 0x30, false), 2));
  wait_received(2);
  receiver_.stop();  // after the datagram in hand is handled
  EXPECT_EQ(receiver_.applied(), 0u);
  const auto batches = injector_.batches();
  ASSERT_EQ(batches.size(), 2u);  // no tracked keys: only modifiers and buttons
  EXPECT_EQ(batches[0].size(), 11u);
  EXPECT_EQ(batches[1].size(), 3u);
}

TEST_F(InputReceiverTest, AFloodIsReadAsItArrives) {
  start();
  constexpr int kRecords = 2000;
  for (int i = 0; i < kRecords; ++i) {
    send(sealed(InputPacket::mouse_move(1, 0, 0), static_cast<uint16_t>(i)));
    // A loopback burst beyond the socket buffer is dropped by the kernel;
    // pace it so the count is exact.
    if (i % 100 == 99) wait_received(static_cast<uint64_t>(i + 1));
  }
  wait_received(kRecords);
  settle([&] { return receiver_.applied() == kRecords; });
  EXPECT_EQ(receiver_.applied(), static_cast<uint64_t>(kRecords));
  EXPECT_EQ(injector_.inputs().size(), static_cast<size_t>(kRecords));
}

}  // namespace
}  // namespace vn
