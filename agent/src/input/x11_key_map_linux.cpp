#include "input/x11_key_map_linux.h"

#include <X11/keysym.h>

namespace vn {

KeySym keysym_for_virtual_key(uint16_t virtual_key, bool extended) {
  if (virtual_key >= 0x41 && virtual_key <= 0x5A) return XK_a + (virtual_key - 0x41);     // A-Z
  if (virtual_key >= 0x30 && virtual_key <= 0x39) return XK_0 + (virtual_key - 0x30);     // 0-9
  if (virtual_key >= 0x60 && virtual_key <= 0x69) return XK_KP_0 + (virtual_key - 0x60);  // VK_NUMPAD0-9
  if (virtual_key >= 0x70 && virtual_key <= 0x87) return XK_F1 + (virtual_key - 0x70);    // VK_F1-F24

  switch (virtual_key) {
    // Editing, whitespace and lock keys.
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return extended ? XK_KP_Enter : XK_Return;
    case 0x13: return XK_Pause;
    case 0x14: return XK_Caps_Lock;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x2C: return XK_Print;
    case 0x90: return XK_Num_Lock;
    case 0x91: return XK_Scroll_Lock;
    // VK_APPS, the menu key.
    case 0x5D: return XK_Menu;

    // Navigation.
    case 0x21: return XK_Prior;  // Page Up
    case 0x22: return XK_Next;   // Page Down
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;

    // Numeric keypad operators.
    case 0x6A: return XK_KP_Multiply;
    case 0x6B: return XK_KP_Add;
    case 0x6C: return XK_KP_Separator;
    case 0x6D: return XK_KP_Subtract;
    case 0x6E: return XK_KP_Decimal;
    case 0x6F: return XK_KP_Divide;

    // Modifiers: the generic codes are the left key unless extended.
    case 0x10: return extended ? XK_Shift_R : XK_Shift_L;
    case 0x11: return extended ? XK_Control_R : XK_Control_L;
    case 0x12: return extended ? XK_Alt_R : XK_Alt_L;
    case 0xA0: return XK_Shift_L;
    case 0xA1: return XK_Shift_R;
    case 0xA2: return XK_Control_L;
    case 0xA3: return XK_Control_R;
    case 0xA4: return XK_Alt_L;
    case 0xA5: return XK_Alt_R;
    case 0x5B: return XK_Super_L;
    case 0x5C: return XK_Super_R;

    // VK_OEM_* punctuation, as on a US keyboard.
    case 0xBA: return XK_semicolon;
    case 0xBB: return XK_equal;
    case 0xBC: return XK_comma;
    case 0xBD: return XK_minus;
    case 0xBE: return XK_period;
    case 0xBF: return XK_slash;
    case 0xC0: return XK_grave;
    case 0xDB: return XK_bracketleft;
    case 0xDC: return XK_backslash;
    case 0xDD: return XK_bracketright;
    case 0xDE: return XK_apostrophe;
    // VK_OEM_102, the extra key of ISO keyboards.
    case 0xE2: return XK_less;

    default: return NoSymbol;
  }
}

}  // namespace vn
