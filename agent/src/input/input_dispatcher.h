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
class InputDispatcher {
 public:
  // The virtual keys released on every stop, in this order: Alt, left and
  // right Alt, Ctrl, left and right Ctrl, Shift, left and right Shift, left
  // and right Windows.
  static constexpr uint16_t kModifierKeys[] = {0x12, 0xA4, 0xA5, 0x11, 0xA2, 0xA3, 0x10, 0xA0, 0xA1, 0x5B, 0x5C};

  // `injector` must outlive the dispatcher.
  explicit InputDispatcher(InputInjector& injector) : injector_(injector) {}

  // Injects one record that passed the replay window (nothing for a button
  // record without a change, a no-operation or an unknown type). Called from
  // one thread at a time (the receiver's strand).
  void dispatch(const InputPacket& packet);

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

  InputInjector& injector_;
  std::atomic<uint8_t> button_state_{0};
  mutable std::mutex keys_mutex_;
  std::unordered_map<uint16_t, PressedKey> pressed_keys_;  // by virtual-key code
};

}  // namespace vn
