#include <windows.h>

#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "core/base/log_limit.h"
#include "input/input_dispatcher.h"
#include "input/input_injector.h"

namespace vn {
namespace {

// The records carry the Windows flag values; they go into INPUT unchanged.
static_assert(kMouseMove == MOUSEEVENTF_MOVE && kMouseLeftDown == MOUSEEVENTF_LEFTDOWN &&
              kMouseLeftUp == MOUSEEVENTF_LEFTUP && kMouseRightDown == MOUSEEVENTF_RIGHTDOWN &&
              kMouseRightUp == MOUSEEVENTF_RIGHTUP && kMouseMiddleDown == MOUSEEVENTF_MIDDLEDOWN &&
              kMouseMiddleUp == MOUSEEVENTF_MIDDLEUP && kMouseWheel == MOUSEEVENTF_WHEEL &&
              kMouseMoveNoCoalesce == MOUSEEVENTF_MOVE_NOCOALESCE);
static_assert(kKeyExtended == KEYEVENTF_EXTENDEDKEY && kKeyUp == KEYEVENTF_KEYUP && kKeyScanCode == KEYEVENTF_SCANCODE);

// What the key-up of a held key needs, packed into one lock-free word per
// virtual key; 0 while the key is up.
constexpr uint32_t kHeld = 1u << 31;
constexpr uint32_t kHeldByScanCode = 1u << 30;
constexpr uint32_t kHeldExtended = 1u << 29;
constexpr uint32_t kHeldScanCodeMask = 0xFFFF;

// The mouse buttons held, as bits of one atomic byte.
constexpr uint8_t kHeldLeft = 1;
constexpr uint8_t kHeldRight = 2;
constexpr uint8_t kHeldMiddle = 4;

constexpr size_t kVirtualKeys = 256;
constexpr size_t kModifierCount = std::size(InputDispatcher::kModifierKeys);
constexpr uint32_t kMouseButtonUps[] = {kMouseLeftUp, kMouseRightUp, kMouseMiddleUp};

// The tracking slot of a virtual key. Windows's virtual keys are 1 to 254, and
// in scan-code mode the scan code picks the key whatever wVk says, so only the
// low byte counts.
size_t key_slot(uint16_t virtual_key) {
  return virtual_key & 0xFF;
}

INPUT keyboard_input(uint16_t virtual_key, uint16_t scan_code, uint32_t flags) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.wScan = scan_code;
  input.ki.dwFlags = flags;
  input.ki.time = 0;
  input.ki.dwExtraInfo = 0;
  return input;
}

INPUT mouse_input(int32_t dx, int32_t dy, int32_t mouse_data, uint32_t flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.mouseData = static_cast<DWORD>(mouse_data);  // a negative wheel delta as two's complement
  input.mi.dwFlags = flags;
  input.mi.time = 0;
  input.mi.dwExtraInfo = 0;
  return input;
}

// The fields as given: an extended key in scan-code mode needs its scan code
// and the extended flag both, so nothing is dropped or rewritten here.
INPUT to_input(const InjectedInput& injected) {
  if (injected.kind == InjectedInput::Kind::keyboard) {
    return keyboard_input(injected.virtual_key, injected.scan_code, injected.flags);
  }
  return mouse_input(injected.dx, injected.dy, injected.mouse_data, injected.flags);
}

uint8_t buttons_pressed(uint32_t flags) {
  return static_cast<uint8_t>(((flags & kMouseLeftDown) != 0 ? kHeldLeft : 0) |
                              ((flags & kMouseRightDown) != 0 ? kHeldRight : 0) |
                              ((flags & kMouseMiddleDown) != 0 ? kHeldMiddle : 0));
}

uint8_t buttons_released(uint32_t flags) {
  return static_cast<uint8_t>(((flags & kMouseLeftUp) != 0 ? kHeldLeft : 0) |
                              ((flags & kMouseRightUp) != 0 ? kHeldRight : 0) |
                              ((flags & kMouseMiddleUp) != 0 ? kHeldMiddle : 0));
}

// A key press that holds a key down (a Unicode packet holds none).
bool is_key_down(const InjectedInput& input) {
  return input.kind == InjectedInput::Kind::keyboard && (input.flags & (KEYEVENTF_KEYUP | KEYEVENTF_UNICODE)) == 0;
}

bool is_key_up(const InjectedInput& input) {
  return input.kind == InjectedInput::Kind::keyboard && (input.flags & KEYEVENTF_UNICODE) == 0 &&
         (input.flags & KEYEVENTF_KEYUP) != 0;
}

uint32_t held_key_word(const InjectedInput& down) {
  return kHeld | ((down.flags & KEYEVENTF_SCANCODE) != 0 ? kHeldByScanCode : 0) |
         ((down.flags & KEYEVENTF_EXTENDEDKEY) != 0 ? kHeldExtended : 0) | (down.scan_code & kHeldScanCodeMask);
}

// SendInput into the input desktop of this process's session. Remembers what
// it holds down so that restore() can let go of it from the crash handlers.
class SendInputInjector final : public InputInjector {
 public:
  SendInputInjector() = default;
  ~SendInputInjector() override {
    // A session that ended without its release still lets go of what it held.
    if (holds_anything()) restore_once();
  }
  SendInputInjector(const SendInputInjector&) = delete;
  SendInputInjector& operator=(const SendInputInjector&) = delete;

  size_t inject(std::span<const InjectedInput> inputs) override {
    if (inputs.empty()) return 0;
    batch_.clear();
    batch_.reserve(inputs.size());
    for (const InjectedInput& input : inputs) batch_.push_back(to_input(input));

    // Presses count as held before the call, so that a crash during it still
    // releases them; releases count once SendInput has taken them.
    for (const InjectedInput& input : inputs) track_press(input);
    const UINT asked = static_cast<UINT>(batch_.size());
    const UINT injected = SendInput(asked, batch_.data(), sizeof(INPUT));
    const DWORD error = injected < asked ? GetLastError() : 0;
    for (size_t i = 0; i < injected; ++i) track(inputs[i]);

    if (injected < asked && short_sends_.next()) {
      spdlog::warn("InputReceiver: SendInput injected {} of {} inputs (error {})", injected, asked, error);
    }
    return injected;
  }

 protected:
  // No allocation and no lock: the INPUT records go into a buffer of the
  // object (a crash from stack exhaustion leaves the filter little stack),
  // used by this one call only.
  void restore() override {
    UINT count = 0;
    for (size_t slot = 0; slot < kVirtualKeys; ++slot) {
      const uint32_t held = held_keys_[slot].exchange(0);
      if ((held & kHeld) == 0) continue;
      const uint32_t flags = KEYEVENTF_KEYUP | ((held & kHeldByScanCode) != 0 ? KEYEVENTF_SCANCODE : 0) |
                             ((held & kHeldExtended) != 0 ? KEYEVENTF_EXTENDEDKEY : 0);
      release_[count++] =
          keyboard_input(static_cast<uint16_t>(slot), static_cast<uint16_t>(held & kHeldScanCodeMask), flags);
    }
    for (const uint16_t modifier : InputDispatcher::kModifierKeys) {
      release_[count++] = keyboard_input(modifier, 0, KEYEVENTF_KEYUP);
    }
    for (const uint32_t up : kMouseButtonUps) release_[count++] = mouse_input(0, 0, 0, up);
    held_buttons_.store(0);
    SendInput(count, release_.data(), sizeof(INPUT));
  }

 private:
  void track_press(const InjectedInput& input) {
    if (is_key_down(input)) {
      held_keys_[key_slot(input.virtual_key)].store(held_key_word(input));
    } else if (input.kind == InjectedInput::Kind::mouse) {
      held_buttons_.fetch_or(buttons_pressed(input.flags));
    }
  }

  // One injected input, in order: a press holds, a release lets go (a
  // record with both a button's down and up flags, like Windows, ends up).
  void track(const InjectedInput& input) {
    if (is_key_down(input)) {
      held_keys_[key_slot(input.virtual_key)].store(held_key_word(input));
    } else if (is_key_up(input)) {
      held_keys_[key_slot(input.virtual_key)].store(0);
    } else if (input.kind == InjectedInput::Kind::mouse) {
      held_buttons_.fetch_or(buttons_pressed(input.flags));
      held_buttons_.fetch_and(static_cast<uint8_t>(~buttons_released(input.flags)));
    }
  }

  bool holds_anything() const {
    if (held_buttons_.load() != 0) return true;
    for (const auto& key : held_keys_) {
      if (key.load() != 0) return true;
    }
    return false;
  }

  // By virtual-key slot; written by inject() (one thread at a time), taken
  // by restore() on any thread.
  std::array<std::atomic<uint32_t>, kVirtualKeys> held_keys_{};
  std::atomic<uint8_t> held_buttons_{0};
  static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint8_t>::is_always_lock_free);

  std::vector<INPUT> batch_;  // reused; as large as the largest batch so far
  LogLimit short_sends_;
  std::array<INPUT, kVirtualKeys + kModifierCount + std::size(kMouseButtonUps)> release_{};
};

}  // namespace

std::unique_ptr<InputInjector> InputInjector::Create() {
  spdlog::info("InputReceiver: injecting with SendInput");
  return std::make_unique<SendInputInjector>();
}

}  // namespace vn
