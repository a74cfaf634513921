#pragma once

#include <cstdint>

namespace vn::launcher {

// The usual set-1 scan code of a Windows virtual-key code: letters, digits,
// the editing and navigation keys, the modifiers, F1..F12 and the punctuation
// keys of a US layout; 0 when the key is not in the table. For the navigation
// keys and the right-hand modifiers this is the code without its E0 prefix:
// the key record's extended flag carries that part.
uint8_t scan_code_of(uint8_t virtual_key);

}  // namespace vn::launcher
