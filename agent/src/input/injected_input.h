#pragma once

#include <cstdint>

namespace vn {

// One input to inject: the fields of one Windows INPUT record (mouse or
// keyboard), whatever the platform. The flag values are the Windows ones; the
// Linux injector translates them.
struct InjectedInput {
  enum class Kind : uint8_t { mouse, keyboard };

  Kind kind = Kind::mouse;
  // Mouse: relative motion in pixels and the wheel delta (120 per notch).
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t mouse_data = 0;
  // Keyboard: the Windows virtual-key code and the scan code.
  uint16_t virtual_key = 0;
  uint16_t scan_code = 0;
  // MOUSEEVENTF_* for a mouse input, KEYEVENTF_* for a keyboard input.
  uint32_t flags = 0;

  static InjectedInput mouse(int32_t dx, int32_t dy, int32_t mouse_data, uint32_t flags) {
    InjectedInput input;
    input.dx = dx;
    input.dy = dy;
    input.mouse_data = mouse_data;
    input.flags = flags;
    return input;
  }
  static InjectedInput key(uint16_t virtual_key, uint16_t scan_code, uint32_t flags) {
    InjectedInput input;
    input.kind = Kind::keyboard;
    input.virtual_key = virtual_key;
    input.scan_code = scan_code;
    input.flags = flags;
    return input;
  }
  bool operator==(const InjectedInput&) const = default;
};

// MOUSEEVENTF_* values.
inline constexpr uint32_t kMouseMove = 0x0001;
inline constexpr uint32_t kMouseLeftDown = 0x0002;
inline constexpr uint32_t kMouseLeftUp = 0x0004;
inline constexpr uint32_t kMouseRightDown = 0x0008;
inline constexpr uint32_t kMouseRightUp = 0x0010;
inline constexpr uint32_t kMouseMiddleDown = 0x0020;
inline constexpr uint32_t kMouseMiddleUp = 0x0040;
inline constexpr uint32_t kMouseWheel = 0x0800;
inline constexpr uint32_t kMouseMoveNoCoalesce = 0x2000;

// KEYEVENTF_* values.
inline constexpr uint32_t kKeyExtended = 0x0001;
inline constexpr uint32_t kKeyUp = 0x0002;
inline constexpr uint32_t kKeyScanCode = 0x0008;

// One notch of a mouse wheel, in wheel-delta units.
inline constexpr int32_t kWheelNotch = 120;

}  // namespace vn
