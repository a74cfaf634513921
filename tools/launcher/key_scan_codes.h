#pragma once

#include <cstdint>

namespace vn::launcher {

// The usual set-1 scan code of a Windows virtual-key code: letters, digits,
// the editing and navigation keys, the modifiers, F1..F24, the numpad (its
// digit codes, as with Num Lock on), the lock keys, Print Screen, Pause, Menu
// and the punctuation keys of a US layout; 0 when the key is not in the table.
// For the extended keys (navigation, right-hand modifiers, Windows and Menu
// keys, Print Screen, Num Lock, numpad divide) this is the code without its E0
// prefix: the key record's extended flag carries that part.
uint8_t scan_code_of(uint8_t virtual_key);

}  // namespace vn::launcher
