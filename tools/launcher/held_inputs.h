#pragma once

#include <cstdint>
#include <vector>

#include "input/input_packet.h"

namespace vn::launcher {

// What the agent holds down because of the records sent: the keys (told
// apart by virtual-key code and extended flag, so Enter and numpad Enter are
// two keys) and the button mask. Fed every record sent; release_all() gives
// what lets go of all of it. Single-threaded.
class HeldInputs {
 public:
  // Notes a record as sent: a key-down holds its key (a repeat changes
  // nothing), a key-up releases it, a mouse move or buttons record sets the
  // button mask. Other records change nothing.
  void note(const InputPacket& record);

  uint8_t buttons() const { return buttons_; }
  bool key_held(uint16_t virtual_key, bool extended) const;
  size_t keys_held() const { return keys_.size(); }

  // The key-up records of the keys held (the latest pressed first), then a
  // buttons record with an empty mask when a button is held; forgets them.
  // Empty when nothing is held.
  std::vector<InputPacket> release_all();

 private:
  std::vector<InputPacket> keys_;  // the key-down records, in the order pressed
  uint8_t buttons_ = 0;
};

}  // namespace vn::launcher
