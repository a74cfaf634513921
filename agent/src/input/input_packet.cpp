/*
 * Builds, encodes and seals input datagrams for the sender and opens received ones for the agent.
 * A builder fills an InputPacket; encode_input_packet writes its fields at fixed little-endian
 * offsets into 28 bytes, and decode_input_packet reads them back from the same offsets.
 * seal_input_datagram lays out the nonce, then the ChaCha20-Poly1305 ciphertext and tag.
 * open_input_datagram checks the length, then authenticates and decrypts. It decodes only a
 * 28-byte plaintext and wipes the decrypted bytes afterwards.
 */
#include "input/input_packet.h"

#include <sodium.h>

#include <algorithm>

namespace vn {
namespace {

// 256 - 12 - 16 = 228 bytes: the plaintext of a datagram that fills the whole receive buffer.
constexpr size_t kLargestPlaintext = kInputReceiveBufferSize - kInputNonceSize - kInputTagSize;

// Low byte first: 0x1234 is written as 0x34, 0x12.
void put_u16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value & 0xFF);
  out[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t get_u16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

}  // namespace

InputPacket InputPacket::mouse_move(int16_t dx, int16_t dy, uint8_t buttons) {
  InputPacket packet;
  packet.input_type = static_cast<uint8_t>(InputType::mouse_move);
  // Signed deltas travel as two's complement: dx -1 is stored as 0xFFFF, and dx() turns it back
  // into -1.
  packet.param1 = static_cast<uint16_t>(dx);
  packet.param2 = static_cast<uint16_t>(dy);
  packet.buttons = buttons;
  return packet;
}

InputPacket InputPacket::mouse_buttons(uint8_t buttons) {
  InputPacket packet;
  packet.input_type = static_cast<uint8_t>(InputType::mouse_buttons);
  packet.buttons = buttons;
  return packet;
}

InputPacket InputPacket::wheel(int16_t delta) {
  InputPacket packet;
  packet.input_type = static_cast<uint8_t>(InputType::wheel);
  // The wheel delta goes in param2, the same place as a move's dy; param1 stays 0.
  packet.param2 = static_cast<uint16_t>(delta);
  return packet;
}

InputPacket InputPacket::key(bool down, uint16_t virtual_key, uint8_t scan_code, bool extended) {
  InputPacket packet;
  packet.input_type = static_cast<uint8_t>(down ? InputType::key_down : InputType::key_up);
  packet.param1 = virtual_key;
  // The extended flag goes in the high byte: scan code 0x1D with extended set gives 0x021D.
  packet.param2 = static_cast<uint16_t>(scan_code | ((extended ? kInputKeyFlagExtended : 0) << 8));
  return packet;
}

InputPacket InputPacket::nop() {
  InputPacket packet;
  packet.input_type = static_cast<uint8_t>(InputType::nop);
  return packet;
}

std::array<uint8_t, kInputPacketSize> encode_input_packet(const InputPacket& packet) {
  // Value-initialised, so every byte the writes below skip stays zero.
  std::array<uint8_t, kInputPacketSize> bytes{};
  bytes[1] = packet.input_type;
  put_u16(&bytes[2], packet.seq);
  put_u16(&bytes[12], packet.param1);
  put_u16(&bytes[14], packet.param2);
  bytes[16] = packet.buttons;
  return bytes;
}

InputPacket decode_input_packet(std::span<const uint8_t, kInputPacketSize> bytes) {
  InputPacket packet;
  packet.input_type = bytes[1];
  packet.seq = get_u16(&bytes[2]);
  packet.param1 = get_u16(&bytes[12]);
  packet.param2 = get_u16(&bytes[14]);
  packet.buttons = bytes[16];
  return packet;
}

std::array<uint8_t, kInputDatagramSize> seal_input_datagram(std::span<const uint8_t, kInputKeySize> key,
                                                            const InputPacket& packet,
                                                            std::span<const uint8_t, kInputNonceSize> nonce) {
  std::array<uint8_t, kInputDatagramSize> datagram{};
  std::copy(nonce.begin(), nonce.end(), datagram.begin());
  const auto plaintext = encode_input_packet(packet);
  unsigned long long sealed_length = 0;
  // The ciphertext (28 bytes) and then the tag (16) go right after the 12-byte nonce, which fills
  // exactly 56 bytes.
  crypto_aead_chacha20poly1305_ietf_encrypt(datagram.data() + kInputNonceSize, &sealed_length, plaintext.data(),
                                            plaintext.size(), nullptr, 0, nullptr, nonce.data(), key.data());
  return datagram;
}

InputOpenResult open_input_datagram(std::span<const uint8_t, kInputKeySize> key, std::span<const uint8_t> datagram,
                                    InputPacket* packet) {
  // Both bounds come first, so any plaintext that decrypt can produce fits in the 228-byte buffer.
  if (datagram.size() < kInputDatagramSize) return InputOpenResult::too_short;
  if (datagram.size() > kInputReceiveBufferSize) return InputOpenResult::too_long;
  // Room for the plaintext of the longest datagram the receiver can read.
  std::array<uint8_t, kLargestPlaintext> plaintext;
  unsigned long long length = 0;
  const uint8_t* nonce = datagram.data();
  const uint8_t* sealed = datagram.data() + kInputNonceSize;
  const size_t sealed_length = datagram.size() - kInputNonceSize;
  // A nonzero return means the tag did not match; on success, length is sealed_length minus the
  // 16-byte tag.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data(), &length, nullptr, sealed, sealed_length, nullptr, 0,
                                                nonce, key.data()) != 0) {
    return InputOpenResult::auth_failed;
  }
  InputOpenResult result = InputOpenResult::wrong_length;
  // A 60-byte datagram that authenticates decrypts to 32 bytes and gives wrong_length, leaving
  // *packet untouched.
  if (length == kInputPacketSize) {
    *packet = decode_input_packet(std::span<const uint8_t, kInputPacketSize>(plaintext.data(), kInputPacketSize));
    result = InputOpenResult::ok;
  }
  // Keystrokes can be passwords.
  sodium_memzero(plaintext.data(), static_cast<size_t>(length));
  return result;
}

}  // namespace vn
