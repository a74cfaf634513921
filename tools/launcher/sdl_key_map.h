#pragma once

#include <SDL_events.h>
#include <SDL_scancode.h>

#include <cstdint>
#include <optional>

#include "input/input_packet.h"

namespace vn::launcher {

// A Windows virtual-key code and whether Windows marks the key extended (its
// scan code has the E0 prefix).
struct WindowsKey {
  uint8_t virtual_key = 0;  // 0: the key has no code here
  bool extended = false;

  bool operator==(const WindowsKey&) const = default;
};

// The Windows key at the physical position of `scancode`, as on a US
// keyboard whatever the local layout: letters, digits, F1..F24, the left and
// right modifiers (right Ctrl and Alt and both Windows keys extended), the
// editing and navigation keys (extended), the numpad (its digit codes; Num
// Lock, Enter and divide extended), the US punctuation keys (VK_OEM_*, the
// ISO key next to Enter as backslash and the extra ISO key as VK_OEM_102),
// Escape, Tab, Backspace, Enter, Space, Caps Lock, Print Screen (extended),
// Pause, Scroll Lock and Menu (extended). {0, false} for other keys.
WindowsKey windows_key_of(SDL_Scancode scancode);

// The key-down (SDL_KEYDOWN, auto-repeats included) or key-up record of
// `event`: its Windows code, set-1 scan code and extended flag; empty for a
// key without a code.
std::optional<InputPacket> key_record(const SDL_KeyboardEvent& event);

}  // namespace vn::launcher
