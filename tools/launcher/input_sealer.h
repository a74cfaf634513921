#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "input/input_packet.h"

namespace vn::launcher {

// Numbers and seals input records for one session: each record gets the next
// 16-bit seq (wrapping after 65535, as the agent's replay window expects) and
// a fresh random nonce. Keeps its own copy of the input key, wiped on
// destruction. No socket: the sender, a viewer and tests share it.
// sodium_init() must have succeeded. Not thread-safe.
class InputSealer {
 public:
  InputSealer(std::span<const uint8_t, kInputKeySize> key, uint16_t first_seq);
  ~InputSealer();
  InputSealer(const InputSealer&) = delete;
  InputSealer& operator=(const InputSealer&) = delete;

  // A random first seq, so that the numbering of one session says nothing
  // about the previous ones.
  static uint16_t random_first_seq();

  // `packet` with its seq replaced by the next one, sealed into one datagram.
  std::array<uint8_t, kInputDatagramSize> seal(InputPacket packet);
  uint16_t next_seq() const { return next_seq_; }

 private:
  std::array<uint8_t, kInputKeySize> key_{};
  uint16_t next_seq_ = 0;
};

}  // namespace vn::launcher
