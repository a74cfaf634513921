#include "input/input_dispatcher.h"

#include <spdlog/spdlog.h>

#include <vector>

namespace vn {
namespace {

// The flags of a key-up for a key pressed with `key_flags`.
uint32_t key_up_flags(uint8_t key_flags) {
  return kKeyUp | kKeyScanCode | ((key_flags & kInputKeyFlagExtended) != 0 ? kKeyExtended : 0);
}

// MOUSEEVENTF_* for the buttons that changed between `before` and `after`.
uint32_t button_transitions(uint8_t before, uint8_t after) {
  const uint8_t changed = before ^ after;
  uint32_t flags = 0;
  if ((changed & kButtonLeft) != 0) flags |= (after & kButtonLeft) != 0 ? kMouseLeftDown : kMouseLeftUp;
  if ((changed & kButtonRight) != 0) flags |= (after & kButtonRight) != 0 ? kMouseRightDown : kMouseRightUp;
  if ((changed & kButtonMiddle) != 0) flags |= (after & kButtonMiddle) != 0 ? kMouseMiddleDown : kMouseMiddleUp;
  return flags;
}

}  // namespace

bool InputDispatcher::behind(uint16_t seq, uint16_t last) const {
  const bool last_in_window = static_cast<uint16_t>(newest_seq_ - last) < 64;
  return last_in_window && static_cast<int16_t>(static_cast<uint16_t>(seq - last)) < 0;
}

bool InputDispatcher::take_button_order(uint16_t seq) {
  if (have_button_seq_ && behind(seq, button_seq_)) return false;
  button_seq_ = seq;
  have_button_seq_ = true;
  return true;
}

bool InputDispatcher::take_key_order(uint16_t virtual_key, uint16_t seq) {
  const auto it = key_seq_.find(virtual_key);
  if (it != key_seq_.end() && behind(seq, it->second)) return false;
  key_seq_[virtual_key] = seq;
  return true;
}

bool InputDispatcher::dispatch(const InputPacket& packet) {
  if (!have_newest_ || static_cast<int16_t>(static_cast<uint16_t>(packet.seq - newest_seq_)) > 0) {
    newest_seq_ = packet.seq;
    have_newest_ = true;
  }
  switch (packet.input_type) {
    case static_cast<uint8_t>(InputType::mouse_move):
      if (!take_button_order(packet.seq)) {
        // A late move still moves; of its buttons only new presses count.
        if (!tap_late_buttons(packet.buttons, packet.dx(), packet.dy(), kMouseMove | kMouseMoveNoCoalesce)) {
          const InjectedInput move = InjectedInput::mouse(packet.dx(), packet.dy(), 0, kMouseMove | kMouseMoveNoCoalesce);
          injector_.inject({&move, 1});
        }
        break;
      }
      dispatch_buttons(packet.buttons, packet.dx(), packet.dy(), kMouseMove | kMouseMoveNoCoalesce);
      break;
    case static_cast<uint8_t>(InputType::mouse_buttons):
      if (!take_button_order(packet.seq)) return tap_late_buttons(packet.buttons, 0, 0, 0);
      dispatch_buttons(packet.buttons, 0, 0, 0);
      break;
    case static_cast<uint8_t>(InputType::wheel): {
      const InjectedInput wheel = InjectedInput::mouse(0, 0, packet.wheel_delta(), kMouseWheel);
      injector_.inject({&wheel, 1});
      break;
    }
    case static_cast<uint8_t>(InputType::key_down):
    case static_cast<uint8_t>(InputType::key_up):
      if (!take_key_order(packet.virtual_key(), packet.seq)) return tap_late_key(packet);
      dispatch_key(packet, packet.input_type == static_cast<uint8_t>(InputType::key_down));
      break;
    case static_cast<uint8_t>(InputType::nop):
      break;
    default:
      spdlog::trace("InputReceiver: unknown input type {}", packet.input_type);
      break;
  }
  return true;
}

void InputDispatcher::dispatch_buttons(uint8_t buttons, int32_t dx, int32_t dy, uint32_t move_flags) {
  const uint8_t before = button_state_.exchange(buttons);
  const uint32_t flags = move_flags | button_transitions(before, buttons);
  if (flags == 0) return;  // a button record without a change
  const InjectedInput input = InjectedInput::mouse(dx, dy, 0, flags);
  injector_.inject({&input, 1});
}

void InputDispatcher::dispatch_key(const InputPacket& packet, bool down) {
  const uint16_t virtual_key = packet.virtual_key();
  {
    std::lock_guard lock(keys_mutex_);
    if (down) {
      pressed_keys_[virtual_key] = PressedKey{packet.scan_code(), packet.key_flags()};
    } else {
      pressed_keys_.erase(virtual_key);
    }
  }
  const uint32_t flags = down ? kKeyScanCode | (packet.extended() ? kKeyExtended : 0) : key_up_flags(packet.key_flags());
  const InjectedInput input = InjectedInput::key(virtual_key, packet.scan_code(), flags);
  injector_.inject({&input, 1});
}

bool InputDispatcher::tap_late_buttons(uint8_t buttons, int32_t dx, int32_t dy, uint32_t move_flags) {
  const uint8_t now = button_state_.load();
  const uint8_t taps = static_cast<uint8_t>(buttons & ~now);
  if (taps == 0) return false;
  // Down (with the move, if any) then up; the state in force is unchanged.
  const InjectedInput inputs[] = {InjectedInput::mouse(dx, dy, 0, move_flags | button_transitions(now, now | taps)),
                                  InjectedInput::mouse(0, 0, 0, button_transitions(now | taps, now))};
  injector_.inject(inputs);
  return true;
}

bool InputDispatcher::tap_late_key(const InputPacket& packet) {
  if (packet.input_type != static_cast<uint8_t>(InputType::key_down)) return false;
  {
    std::lock_guard lock(keys_mutex_);
    if (pressed_keys_.count(packet.virtual_key()) != 0) return false;
  }
  const uint32_t extended = packet.extended() ? kKeyExtended : 0;
  const InjectedInput inputs[] = {InjectedInput::key(packet.virtual_key(), packet.scan_code(), kKeyScanCode | extended),
                                  InjectedInput::key(packet.virtual_key(), packet.scan_code(), key_up_flags(packet.key_flags()))};
  injector_.inject(inputs);
  return true;
}

void InputDispatcher::release_pressed_keys() {
  {
    std::lock_guard lock(keys_mutex_);
    if (!pressed_keys_.empty()) {
      std::vector<InjectedInput> ups;
      ups.reserve(pressed_keys_.size());
      for (const auto& [virtual_key, key] : pressed_keys_) {
        ups.push_back(InjectedInput::key(virtual_key, key.scan_code, key_up_flags(key.key_flags)));
      }
      injector_.inject(ups);
      spdlog::info("InputReceiver: released {} tracked pressed keys", ups.size());
      pressed_keys_.clear();
    }
  }

  InjectedInput modifiers[std::size(kModifierKeys)];
  for (size_t i = 0; i < std::size(kModifierKeys); ++i) modifiers[i] = InjectedInput::key(kModifierKeys[i], 0, kKeyUp);
  injector_.inject(modifiers);

  const InjectedInput buttons[] = {InjectedInput::mouse(0, 0, 0, kMouseLeftUp),
                                   InjectedInput::mouse(0, 0, 0, kMouseRightUp),
                                   InjectedInput::mouse(0, 0, 0, kMouseMiddleUp)};
  injector_.inject(buttons);

  std::lock_guard lock(keys_mutex_);
  pressed_keys_.clear();
  button_state_ = 0;
}

size_t InputDispatcher::pressed_key_count() const {
  std::lock_guard lock(keys_mutex_);
  return pressed_keys_.size();
}

}  // namespace vn
