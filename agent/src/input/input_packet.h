#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The launcher's input datagram, both ways: the agent opens it, the launcher
// (and the tests) build and seal it. Multi-byte fields are little-endian.
//
//   datagram (56 bytes): nonce (12) | ciphertext of the InputPacket (28) | tag (16)
//   sealed with ChaCha20-Poly1305 (IETF) and the session's input key, no
//   associated data.
namespace vn {

inline constexpr size_t kInputKeySize = 32;
inline constexpr size_t kInputNonceSize = 12;
inline constexpr size_t kInputTagSize = 16;
inline constexpr size_t kInputPacketSize = 28;
inline constexpr size_t kInputDatagramSize = kInputNonceSize + kInputPacketSize + kInputTagSize;
// The receiver reads at most this many bytes of one datagram.
inline constexpr size_t kInputReceiveBufferSize = 256;

// The record types (InputPacket::input_type).
enum class InputType : uint8_t {
  mouse_move = 0,     // relative motion, with the button mask
  mouse_buttons = 1,  // the button mask alone
  wheel = 2,          // wheel delta, 120 per notch
  key_down = 3,
  key_up = 4,
  nop = 5,
};

// Button mask bits (InputPacket::buttons).
inline constexpr uint8_t kButtonLeft = 0x01;
inline constexpr uint8_t kButtonRight = 0x02;
inline constexpr uint8_t kButtonMiddle = 0x04;

// Key flags bit (high byte of param2 for key records): an extended key (the
// right-hand modifiers, arrows, Insert/Delete/Home/End/Page keys, numpad
// Enter and divide).
inline constexpr uint8_t kInputKeyFlagExtended = 0x02;

// The 28-byte plaintext. Bytes 0, 4..11 and 17..27 are not interpreted
// (zero when built here).
struct InputPacket {
  uint8_t input_type = 0;  // raw: values above 5 are unknown types
  uint16_t seq = 0;        // replay window sequence, wraps after 65535
  uint16_t param1 = 0;     // bytes 12..13: mouse dx (i16) or virtual-key code
  uint16_t param2 = 0;     // bytes 14..15: mouse dy / wheel (i16), or scan code | key flags << 8
  uint8_t buttons = 0;     // byte 16: button mask

  int16_t dx() const { return static_cast<int16_t>(param1); }
  int16_t dy() const { return static_cast<int16_t>(param2); }
  int16_t wheel_delta() const { return static_cast<int16_t>(param2); }
  uint16_t virtual_key() const { return param1; }
  uint8_t scan_code() const { return static_cast<uint8_t>(param2 & 0xFF); }
  uint8_t key_flags() const { return static_cast<uint8_t>(param2 >> 8); }
  bool extended() const { return (key_flags() & kInputKeyFlagExtended) != 0; }

  // Builders (seq 0: the sender numbers them).
  static InputPacket mouse_move(int16_t dx, int16_t dy, uint8_t buttons);
  static InputPacket mouse_buttons(uint8_t buttons);
  static InputPacket wheel(int16_t delta);
  static InputPacket key(bool down, uint16_t virtual_key, uint8_t scan_code, bool extended);
  static InputPacket nop();

  bool operator==(const InputPacket&) const = default;
};

std::array<uint8_t, kInputPacketSize> encode_input_packet(const InputPacket& packet);
InputPacket decode_input_packet(std::span<const uint8_t, kInputPacketSize> bytes);

// Seals `packet` with `key` and `nonce` into one datagram.
std::array<uint8_t, kInputDatagramSize> seal_input_datagram(std::span<const uint8_t, kInputKeySize> key,
                                                            const InputPacket& packet,
                                                            std::span<const uint8_t, kInputNonceSize> nonce);

enum class InputOpenResult {
  ok,
  too_short,       // under 56 bytes: dropped silently
  too_long,        // over the receive buffer: dropped silently
  auth_failed,     // does not authenticate with the key
  wrong_length,    // authenticates, but the plaintext is not 28 bytes
};

// Opens one received datagram with `key` into `*packet`. Datagrams longer
// than 56 bytes (up to kInputReceiveBufferSize) are decrypted too and end as
// wrong_length when they authenticate.
InputOpenResult open_input_datagram(std::span<const uint8_t, kInputKeySize> key, std::span<const uint8_t> datagram,
                                    InputPacket* packet);

}  // namespace vn
