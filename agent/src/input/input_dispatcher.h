#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "input/input_injector.h"
#include "input/input_packet.h"

namespace vn {

// Turns the launcher's accepted input records into injected inputs, and
// remembers what they hold down so that release_pressed_keys() can let go of
// it: the keys pressed through it, then every modifier key and mouse button.
//
// Records are applied as they arrive. A link that reorders can deliver one
// behind newer ones (the replay window lets late records in), and a late
// record must not undo a newer one: a key's press arriving after its release
// would leave the key down for the rest of the session. So a record older
// than the last one applied for the same key (or for the buttons) applies
// only what it adds: a late press of a key or button that is up now becomes a
// tap (press and release at once, so a typed letter or a click is not lost);
// a late release, or a late press of what is down now, is dropped; a late move
// still moves (moves are relative). Older means behind in 16-bit wrap-around
// order, within the replay window's 64 records.
class InputDispatcher {
 public:
  // The virtual keys released on every stop, in this order: Alt, left and
  // right Alt, Ctrl, left and right Ctrl, Shift, left and right Shift, left
  // and right Windows.
  static constexpr uint16_t kModifierKeys[] = {0x12, 0xA4, 0xA5, 0x11, 0xA2, 0xA3, 0x10, 0xA0, 0xA1, 0x5B, 0x5C};

  // `injector` must outlive the dispatcher.
  explicit InputDispatcher(InputInjector& injector) : injector_(injector) {}

  // Injects one record that passed the replay window (nothing for a button
  // record without a change, a no-operation or an unknown type). False when
  // the record was late and had nothing to add (see above). Called from one
  // thread at a time (the receiver's strand).
  bool dispatch(const InputPacket& packet);

  // Three batches: a key-up for each tracked key (when any), the 11 modifier
  // key-ups, the 3 mouse button-ups. Then nothing is tracked and the button
  // mask is zero. Any thread; not concurrently with dispatch() (the receiver
  // stops receiving first).
  void release_pressed_keys();

  size_t pressed_key_count() const;

 private:
  struct PressedKey {
    uint8_t scan_code;
    uint8_t key_flags;
  };

  void dispatch_buttons(uint8_t buttons, int32_t dx, int32_t dy, uint32_t move_flags);
  void dispatch_key(const InputPacket& packet, bool down);
  // A late record's buttons: taps those pressed in it and up now; false when none.
  bool tap_late_buttons(uint8_t buttons, int32_t dx, int32_t dy, uint32_t move_flags);
  // A late key record: a tap when it presses a key that is up now.
  bool tap_late_key(const InputPacket& packet);
  // True when `seq` is behind `last`, a record applied within the window.
  bool behind(uint16_t seq, uint16_t last) const;
  // True when a record with `seq` may set the buttons (and takes it).
  bool take_button_order(uint16_t seq);
  // True when a key record with `seq` may change `virtual_key` (and takes it).
  bool take_key_order(uint16_t virtual_key, uint16_t seq);

  InputInjector& injector_;
  std::atomic<uint8_t> button_state_{0};
  mutable std::mutex keys_mutex_;
  std::unordered_map<uint16_t, PressedKey> pressed_keys_;  // by virtual-key code

  // Record order; dispatch() only.
  uint16_t newest_seq_ = 0;  // the newest record dispatched
  bool have_newest_ = false;
  uint16_t button_seq_ = 0;  // the record that last set the buttons
  bool have_button_seq_ = false;
  std::unordered_map<uint16_t, uint16_t> key_seq_;  // by virtual-key code: the record that last changed it
};

}  // namespace vn
