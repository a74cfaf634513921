/*
 * Tests the mapping from SDL keyboard scancodes to Windows key data. windows_key_of gives a
 * virtual-key code and an extended flag, scan_code_of gives the scan code for a virtual key, and
 * key_record builds the key InputPacket from a keyboard event. A table of chosen keys is checked
 * for both press and release. Another test covers auto-repeat and keys that have no mapping. The
 * last test walks every scancode to check that each mapped key has a scan code and that the
 * extended flag matches the expected set.
 */
#include <gtest/gtest.h>

#include <set>

#include "key_scan_codes.h"
#include "sdl_key_map.h"

namespace vn::launcher {
namespace {

// Builds a minimal event: type, state, repeat and keysym are set, and every other field stays
// zero.
SDL_KeyboardEvent key_event(Uint32 type, SDL_Scancode scancode, Uint8 repeat = 0) {
  SDL_KeyboardEvent event{};
  event.type = type;
  // State is derived from the type so the two never disagree.
  event.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.repeat = repeat;
  event.keysym.scancode = scancode;
  // The keycode of a French layout: the record must not depend on it.
  event.keysym.sym = scancode == SDL_SCANCODE_Q ? SDLK_a : SDLK_UNKNOWN;
  return event;
}

TEST(LauncherSdlKeyMap, KeysBecomeWindowsCodesScanCodesAndExtendedFlags) {
  struct Case {
    SDL_Scancode scancode;
    uint8_t virtual_key;
    uint8_t scan_code;
    bool extended;
  };
  // Each row gives the expected virtual key, scan code and extended flag. Some pairs share a value
  // and differ only by the flag, such as the two Ctrl keys or Return and keypad Enter. The two
  // Shift keys instead differ in scan code and carry no flag.
  const Case cases[] = {
      {SDL_SCANCODE_A, 0x41, 0x1E, false},
      {SDL_SCANCODE_Q, 0x51, 0x10, false},  // Q wherever the layout puts A
      {SDL_SCANCODE_Z, 0x5A, 0x2C, false},
      {SDL_SCANCODE_1, 0x31, 0x02, false},
      {SDL_SCANCODE_9, 0x39, 0x0A, false},
      {SDL_SCANCODE_0, 0x30, 0x0B, false},
      {SDL_SCANCODE_F1, 0x70, 0x3B, false},
      {SDL_SCANCODE_F12, 0x7B, 0x58, false},
      {SDL_SCANCODE_F13, 0x7C, 0x64, false},
      {SDL_SCANCODE_F24, 0x87, 0x76, false},
      {SDL_SCANCODE_LCTRL, 0xA2, 0x1D, false},
      {SDL_SCANCODE_RCTRL, 0xA3, 0x1D, true},
      {SDL_SCANCODE_LSHIFT, 0xA0, 0x2A, false},
      {SDL_SCANCODE_RSHIFT, 0xA1, 0x36, false},
      {SDL_SCANCODE_LALT, 0xA4, 0x38, false},
      {SDL_SCANCODE_RALT, 0xA5, 0x38, true},
      {SDL_SCANCODE_LGUI, 0x5B, 0x5B, true},
      {SDL_SCANCODE_RGUI, 0x5C, 0x5C, true},
      {SDL_SCANCODE_APPLICATION, 0x5D, 0x5D, true},
      {SDL_SCANCODE_LEFT, 0x25, 0x4B, true},
      {SDL_SCANCODE_UP, 0x26, 0x48, true},
      {SDL_SCANCODE_INSERT, 0x2D, 0x52, true},
      {SDL_SCANCODE_DELETE, 0x2E, 0x53, true},
      {SDL_SCANCODE_HOME, 0x24, 0x47, true},
      {SDL_SCANCODE_END, 0x23, 0x4F, true},
      {SDL_SCANCODE_PAGEUP, 0x21, 0x49, true},
      {SDL_SCANCODE_PAGEDOWN, 0x22, 0x51, true},
      {SDL_SCANCODE_RETURN, 0x0D, 0x1C, false},
      {SDL_SCANCODE_KP_ENTER, 0x0D, 0x1C, true},  // Enter's code, told apart by the flag
      {SDL_SCANCODE_KP_DIVIDE, 0x6F, 0x35, true},
      {SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0x37, false},
      {SDL_SCANCODE_KP_MINUS, 0x6D, 0x4A, false},
      {SDL_SCANCODE_KP_PLUS, 0x6B, 0x4E, false},
      {SDL_SCANCODE_KP_PERIOD, 0x6E, 0x53, false},
      {SDL_SCANCODE_KP_0, 0x60, 0x52, false},
      {SDL_SCANCODE_KP_1, 0x61, 0x4F, false},
      {SDL_SCANCODE_KP_9, 0x69, 0x49, false},
      {SDL_SCANCODE_NUMLOCKCLEAR, 0x90, 0x45, true},
      {SDL_SCANCODE_PAUSE, 0x13, 0x45, false},
      {SDL_SCANCODE_SCROLLLOCK, 0x91, 0x46, false},
      {SDL_SCANCODE_PRINTSCREEN, 0x2C, 0x37, true},
      {SDL_SCANCODE_ESCAPE, 0x1B, 0x01, false},
      {SDL_SCANCODE_TAB, 0x09, 0x0F, false},
      {SDL_SCANCODE_BACKSPACE, 0x08, 0x0E, false},
      {SDL_SCANCODE_SPACE, 0x20, 0x39, false},
      {SDL_SCANCODE_CAPSLOCK, 0x14, 0x3A, false},
      {SDL_SCANCODE_SEMICOLON, 0xBA, 0x27, false},
      {SDL_SCANCODE_EQUALS, 0xBB, 0x0D, false},
      {SDL_SCANCODE_COMMA, 0xBC, 0x33, false},
      {SDL_SCANCODE_MINUS, 0xBD, 0x0C, false},
      {SDL_SCANCODE_PERIOD, 0xBE, 0x34, false},
      {SDL_SCANCODE_SLASH, 0xBF, 0x35, false},
      {SDL_SCANCODE_GRAVE, 0xC0, 0x29, false},
      {SDL_SCANCODE_LEFTBRACKET, 0xDB, 0x1A, false},
      {SDL_SCANCODE_BACKSLASH, 0xDC, 0x2B, false},
      {SDL_SCANCODE_RIGHTBRACKET, 0xDD, 0x1B, false},
      {SDL_SCANCODE_APOSTROPHE, 0xDE, 0x28, false},
      {SDL_SCANCODE_NONUSBACKSLASH, 0xE2, 0x56, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
    // windows_key_of reports only the virtual key and the flag; the scan code is checked through
    // key_record.
    EXPECT_EQ(windows_key_of(c.scancode), (WindowsKey{c.virtual_key, c.extended}));
    for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
      // Each key is sent down and up, and the record's down flag must follow the event type.
      const std::optional<InputPacket> record = key_record(key_event(type, c.scancode));
      ASSERT_TRUE(record);
      EXPECT_EQ(*record, InputPacket::key(type == SDL_KEYDOWN, c.virtual_key, c.scan_code, c.extended));
    }
  }
}

TEST(LauncherSdlKeyMap, AutoRepeatPassesThroughAndKeysWithoutACodeGiveNoRecord) {
  // An auto-repeated press yields the same record as a first press.
  EXPECT_EQ(key_record(key_event(SDL_KEYDOWN, SDL_SCANCODE_A, 1)), InputPacket::key(true, 0x41, 0x1E, false));
  // SDL_NUM_SCANCODES is one past the last scancode, and it must come back as an empty WindowsKey
  // like any other unmapped code.
  for (const SDL_Scancode unmapped : {SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_MUTE, SDL_SCANCODE_AUDIONEXT,
                                      SDL_NUM_SCANCODES}) {
    EXPECT_EQ(windows_key_of(unmapped), WindowsKey{}) << unmapped;
    EXPECT_FALSE(key_record(key_event(SDL_KEYDOWN, unmapped)));
  }
}

// Every mapped key has a scan code (the Windows host injects by scan code),
// and the extended ones are exactly those Windows marks.
TEST(LauncherSdlKeyMap, EveryMappedKeyHasAScanCodeAndOnlyWindowsExtendedKeysAreExtended) {
  // These virtual keys must carry the extended flag; every other mapped key must not.
  const std::set<uint8_t> extended = {0xA3, 0xA5, 0x5B, 0x5C, 0x5D, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26,
                                      0x27, 0x28, 0x2D, 0x2E, 0x2C, 0x90, 0x6F, 0x0D};
  int mapped = 0;
  // This walks every scancode and counts the mapped ones; the total must be 119.
  for (int code = 0; code < SDL_NUM_SCANCODES; ++code) {
    const auto scancode = static_cast<SDL_Scancode>(code);
    const WindowsKey key = windows_key_of(scancode);
    // A virtual key of 0 means the scancode is unmapped.
    if (key.virtual_key == 0) continue;
    ++mapped;
    SCOPED_TRACE(SDL_GetScancodeName(scancode));
    // Every mapped key must have a non-zero scan code, since the record carries one.
    EXPECT_NE(scan_code_of(key.virtual_key), 0);
    // 0x0D is shared by Return and keypad Enter, so only keypad Enter may carry the flag.
    if (key.virtual_key == 0x0D) {
      EXPECT_EQ(key.extended, scancode == SDL_SCANCODE_KP_ENTER);
    } else {
      EXPECT_EQ(key.extended, extended.contains(key.virtual_key));
    }
  }
  // 26 letters, 10 digits, 24 function keys, 17 numpad keys, 8 modifiers,
  // 11 + 2 punctuation, 10 editing and navigation keys, Menu twice, 9 others.
  EXPECT_EQ(mapped, 26 + 10 + 24 + 17 + 8 + 13 + 10 + 2 + 9);
}

}  // namespace
}  // namespace vn::launcher
