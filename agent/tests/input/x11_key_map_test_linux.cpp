// The Windows virtual-key code to X KeySym table of the Linux injector.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "input/x11_key_map_linux.h"

namespace vn {
namespace {

struct KeyRow {
  uint16_t virtual_key;
  bool extended;
  KeySym keysym;
  const char* what;
};

TEST(X11KeyMap, VirtualKeysToKeySyms) {
  const KeyRow rows[] = {
      // Letters and digits.
      {0x41, false, XK_a, "A"},
      {0x4D, false, XK_m, "M"},
      {0x5A, false, XK_z, "Z"},
      {0x30, false, XK_0, "0"},
      {0x35, false, XK_5, "5"},
      {0x39, false, XK_9, "9"},
      // Function keys.
      {0x70, false, XK_F1, "F1"},
      {0x7B, false, XK_F12, "F12"},
      {0x7C, false, XK_F13, "F13"},
      {0x87, false, XK_F24, "F24"},
      // Navigation; the extended flag (the dedicated cluster) changes nothing.
      {0x25, false, XK_Left, "Left"},
      {0x26, false, XK_Up, "Up"},
      {0x27, false, XK_Right, "Right"},
      {0x28, false, XK_Down, "Down"},
      {0x28, true, XK_Down, "Down, extended"},
      {0x2D, false, XK_Insert, "Insert"},
      {0x2E, true, XK_Delete, "Delete, extended"},
      {0x24, false, XK_Home, "Home"},
      {0x23, false, XK_End, "End"},
      {0x21, false, XK_Prior, "Page Up"},
      {0x22, false, XK_Next, "Page Down"},
      // Numeric keypad.
      {0x60, false, XK_KP_0, "numpad 0"},
      {0x69, false, XK_KP_9, "numpad 9"},
      {0x6A, false, XK_KP_Multiply, "numpad *"},
      {0x6B, false, XK_KP_Add, "numpad +"},
      {0x6C, false, XK_KP_Separator, "numpad separator"},
      {0x6D, false, XK_KP_Subtract, "numpad -"},
      {0x6E, false, XK_KP_Decimal, "numpad ."},
      {0x6F, false, XK_KP_Divide, "numpad /"},
      {0x6F, true, XK_KP_Divide, "numpad /, extended"},
      {0x90, false, XK_Num_Lock, "Num Lock"},
      {0x91, false, XK_Scroll_Lock, "Scroll Lock"},
      // Enter and the keypad's Enter.
      {0x0D, false, XK_Return, "Enter"},
      {0x0D, true, XK_KP_Enter, "numpad Enter (extended)"},
      // Modifiers: generic codes are left unless extended; explicit ones as named.
      {0x10, false, XK_Shift_L, "Shift"},
      {0x10, true, XK_Shift_R, "Shift, extended"},
      {0x11, false, XK_Control_L, "Ctrl"},
      {0x11, true, XK_Control_R, "Ctrl, extended (right Ctrl)"},
      {0x12, false, XK_Alt_L, "Alt"},
      {0x12, true, XK_Alt_R, "Alt, extended (right Alt)"},
      {0xA0, false, XK_Shift_L, "left Shift"},
      {0xA1, false, XK_Shift_R, "right Shift"},
      {0xA2, false, XK_Control_L, "left Ctrl"},
      {0xA3, true, XK_Control_R, "right Ctrl, extended"},
      {0xA4, false, XK_Alt_L, "left Alt"},
      {0xA5, true, XK_Alt_R, "right Alt, extended"},
      {0x5B, true, XK_Super_L, "left Windows"},
      {0x5C, true, XK_Super_R, "right Windows"},
      // Editing, whitespace, locks and the rest.
      {0x1B, false, XK_Escape, "Escape"},
      {0x09, false, XK_Tab, "Tab"},
      {0x08, false, XK_BackSpace, "Backspace"},
      {0x20, false, XK_space, "Space"},
      {0x14, false, XK_Caps_Lock, "Caps Lock"},
      {0x2C, false, XK_Print, "Print Screen"},
      {0x13, false, XK_Pause, "Pause"},
      {0x5D, true, XK_Menu, "Apps"},
      // US punctuation.
      {0xBA, false, XK_semicolon, "OEM_1 ;"},
      {0xBB, false, XK_equal, "OEM_PLUS ="},
      {0xBC, false, XK_comma, "OEM_COMMA ,"},
      {0xBD, false, XK_minus, "OEM_MINUS -"},
      {0xBE, false, XK_period, "OEM_PERIOD ."},
      {0xBF, false, XK_slash, "OEM_2 /"},
      {0xC0, false, XK_grave, "OEM_3 `"},
      {0xDB, false, XK_bracketleft, "OEM_4 ["},
      {0xDC, false, XK_backslash, "OEM_5 \\"},
      {0xDD, false, XK_bracketright, "OEM_6 ]"},
      {0xDE, false, XK_apostrophe, "OEM_7 '"},
      {0xE2, false, XK_less, "OEM_102 (ISO <>)"},
      // Codes without a key here.
      {0x00, false, NoSymbol, "0x00"},
      {0x01, false, NoSymbol, "VK_LBUTTON"},
      {0x07, false, NoSymbol, "unassigned 0x07"},
      {0x88, false, NoSymbol, "just past F24"},
      {0xA6, false, NoSymbol, "VK_BROWSER_BACK"},
      {0xFF, true, NoSymbol, "0xFF, extended"},
      {0x141, false, NoSymbol, "beyond a byte"},
  };
  for (const KeyRow& row : rows) {
    EXPECT_EQ(keysym_for_virtual_key(row.virtual_key, row.extended), row.keysym)
        << row.what << " (virtual key 0x" << std::hex << row.virtual_key << (row.extended ? ", extended" : "") << ")";
  }
}

}  // namespace
}  // namespace vn
