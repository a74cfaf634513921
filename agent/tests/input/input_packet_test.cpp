#include "input/input_packet.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

namespace vn {
namespace {

constexpr std::array<uint8_t, kInputKeySize> kPacketKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
constexpr std::array<uint8_t, kInputNonceSize> kPacketNonce{9, 8, 7, 6, 5, 4, 3, 2, 1};

// Seals `plaintext` of any length as the launcher would.
std::vector<uint8_t> seal_bytes(std::span<const uint8_t> plaintext, std::span<const uint8_t, kInputKeySize> key) {
  std::vector<uint8_t> datagram(kInputNonceSize + plaintext.size() + kInputTagSize);
  std::copy(kPacketNonce.begin(), kPacketNonce.end(), datagram.begin());
  unsigned long long length = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(datagram.data() + kInputNonceSize, &length, plaintext.data(),
                                            plaintext.size(), nullptr, 0, nullptr, kPacketNonce.data(), key.data());
  return datagram;
}

TEST(InputPacket, FieldsSitAtTheirLittleEndianOffsets) {
  InputPacket packet = InputPacket::key(true, 0xA3, 0x1D, true);
  packet.seq = 0xBEEF;
  packet.buttons = kButtonRight;
  const auto bytes = encode_input_packet(packet);
  EXPECT_EQ(bytes[1], 3);
  EXPECT_EQ(bytes[2], 0xEF);
  EXPECT_EQ(bytes[3], 0xBE);
  EXPECT_EQ(bytes[12], 0xA3);
  EXPECT_EQ(bytes[13], 0x00);
  EXPECT_EQ(bytes[14], 0x1D);  // scan code
  EXPECT_EQ(bytes[15], 0x02);  // extended
  EXPECT_EQ(bytes[16], kButtonRight);
  EXPECT_EQ(decode_input_packet(bytes), packet);

  const InputPacket move = InputPacket::mouse_move(-5, 300, kButtonLeft);
  EXPECT_EQ(move.dx(), -5);
  EXPECT_EQ(move.dy(), 300);
  EXPECT_EQ(InputPacket::wheel(-120).wheel_delta(), -120);
}

TEST(InputPacket, OpensOnlyWhatAuthenticatesAsOneRecord) {
  InputPacket packet = InputPacket::mouse_move(7, -7, 0);
  packet.seq = 42;
  const auto sealed = seal_input_datagram(kPacketKey, packet, kPacketNonce);
  const auto plaintext = encode_input_packet(packet);
  std::array<uint8_t, kInputKeySize> other_key = kPacketKey;
  other_key[0] ^= 1;
  std::vector<uint8_t> tampered(sealed.begin(), sealed.end());
  tampered[20] ^= 0x40;
  std::vector<uint8_t> longer_plaintext(plaintext.begin(), plaintext.end());
  longer_plaintext.push_back(0);  // 57 bytes sealed, 29 opened

  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    std::span<const uint8_t, kInputKeySize> key;
    InputOpenResult expected;
  };
  const Case cases[] = {
      {"the record", {sealed.begin(), sealed.end()}, kPacketKey, InputOpenResult::ok},
      {"one byte short", {sealed.begin(), sealed.end() - 1}, kPacketKey, InputOpenResult::too_short},
      {"empty", {}, kPacketKey, InputOpenResult::too_short},
      {"another key", {sealed.begin(), sealed.end()}, other_key, InputOpenResult::auth_failed},
      {"a flipped bit", tampered, kPacketKey, InputOpenResult::auth_failed},
      {"57 bytes that authenticate", seal_bytes(longer_plaintext, kPacketKey), kPacketKey, InputOpenResult::wrong_length},
      {"the longest readable", seal_bytes(std::vector<uint8_t>(kInputReceiveBufferSize - 28), kPacketKey), kPacketKey,
       InputOpenResult::wrong_length},
      {"longer than the buffer", std::vector<uint8_t>(kInputReceiveBufferSize + 1), kPacketKey, InputOpenResult::too_long},
  };
  for (const Case& c : cases) {
    InputPacket opened;
    EXPECT_EQ(open_input_datagram(c.key, c.datagram, &opened), c.expected) << c.name;
    if (c.expected == InputOpenResult::ok) {
      EXPECT_EQ(opened, packet) << c.name;
    }
  }
}

}  // namespace
}  // namespace vn
