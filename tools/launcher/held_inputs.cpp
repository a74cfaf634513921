/*
 * Tracks held keys as their key-down records, in press order and deduplicated by same_key, plus
 * the last button mask sent. release_all() builds the releasing records from that state and then
 * resets it.
 */
#include "held_inputs.h"

#include <algorithm>

namespace vn::launcher {
namespace {

bool same_key(const InputPacket& a, const InputPacket& b) {
  return a.virtual_key() == b.virtual_key() && a.extended() == b.extended();
}

}  // namespace

void HeldInputs::note(const InputPacket& record) {
  switch (record.input_type) {
    case static_cast<uint8_t>(InputType::key_down):
      // A repeated key-down for a held key is not appended, so one key-up per key is enough to
      // release it.
      if (std::ranges::none_of(keys_, [&](const InputPacket& key) { return same_key(key, record); })) {
        keys_.push_back(record);
      }
      break;
    case static_cast<uint8_t>(InputType::key_up):
      // Removes the record of that key; a key-up for a key not held changes nothing.
      std::erase_if(keys_, [&](const InputPacket& key) { return same_key(key, record); });
      break;
    case static_cast<uint8_t>(InputType::mouse_move):
    case static_cast<uint8_t>(InputType::mouse_buttons):
      buttons_ = record.buttons;
      break;
    default:
      break;
  }
}

bool HeldInputs::key_held(uint16_t virtual_key, bool extended) const {
  return std::ranges::any_of(
      keys_, [&](const InputPacket& key) { return key.virtual_key() == virtual_key && key.extended() == extended; });
}

std::vector<InputPacket> HeldInputs::release_all() {
  std::vector<InputPacket> releases;
  releases.reserve(keys_.size() + 1);
  // Walks newest first, so keys are released in reverse of pressing: Ctrl then C pressed gives C
  // up, then Ctrl up.
  for (auto key = keys_.rbegin(); key != keys_.rend(); ++key) {
    releases.push_back(InputPacket::key(false, key->virtual_key(), key->scan_code(), key->extended()));
  }
  if (buttons_ != 0) releases.push_back(InputPacket::mouse_buttons(0));
  keys_.clear();
  buttons_ = 0;
  return releases;
}

}  // namespace vn::launcher
