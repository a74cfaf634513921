/*
 * Holds a copy of the input key and a running 16-bit counter. Each seal() stamps the packet with
 * the counter, advances it, draws a fresh random nonce and passes key, packet and nonce to
 * seal_input_datagram.
 */
#include "input_sealer.h"

#include <sodium.h>

#include <algorithm>

namespace vn::launcher {

InputSealer::InputSealer(std::span<const uint8_t, kInputKeySize> key, uint16_t first_seq) : next_seq_(first_seq) {
  std::copy(key.begin(), key.end(), key_.begin());
}

InputSealer::~InputSealer() {
  sodium_memzero(key_.data(), key_.size());
}

uint16_t InputSealer::random_first_seq() {
  // randombytes_uniform(65536) gives each of 0..65535 with equal chance.
  return static_cast<uint16_t>(randombytes_uniform(65536));
}

std::array<uint8_t, kInputDatagramSize> InputSealer::seal(InputPacket packet) {
  packet.seq = next_seq_++;  // uint16_t: 65535 wraps to 0
  std::array<uint8_t, kInputNonceSize> nonce;
  randombytes_buf(nonce.data(), nonce.size());
  return seal_input_datagram(key_, packet, nonce);
}

}  // namespace vn::launcher
