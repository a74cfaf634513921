#pragma once

#include <X11/X.h>

#include <cstdint>

namespace vn {

// The X KeySym of the key a Windows virtual-key code names, on a US layout:
// letters, digits, F1-F24, navigation, the numeric keypad, the left and right
// modifiers and Windows keys, the editing and lock keys and the VK_OEM_*
// punctuation. `extended` is KEYEVENTF_EXTENDEDKEY: it picks the numeric
// keypad's Enter for VK_RETURN and the right-hand key for the generic
// VK_SHIFT, VK_CONTROL and VK_MENU; other codes ignore it. NoSymbol (0) for a
// code without a key here.
KeySym keysym_for_virtual_key(uint16_t virtual_key, bool extended);

}  // namespace vn
