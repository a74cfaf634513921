/*
 * Translates SDL scancodes into WindowsKey values, each a virtual key and an extended flag,
 * through one table indexed by scancode and built at compile time. key_record then turns SDL
 * keyboard events into input packets. The table is filled first from the runs of consecutive
 * codes, then from the list of single keys. Scancodes that neither covers keep their
 * value-initialized entry. key_record drops any scancode whose entry has a zero virtual key.
 */
#include "sdl_key_map.h"

#include <array>

#include "key_scan_codes.h"

namespace vn::launcher {
namespace {

// Pairs one SDL scancode with the exact key it sends.
struct KeyOf {
  SDL_Scancode scancode;
  WindowsKey key;
};

constexpr bool kExtended = true;

// The keys outside the letter, digit and function-key runs.
constexpr KeyOf kKeys[] = {
    {SDL_SCANCODE_RETURN, {0x0D, false}},
    {SDL_SCANCODE_ESCAPE, {0x1B, false}},
    {SDL_SCANCODE_BACKSPACE, {0x08, false}},
    {SDL_SCANCODE_TAB, {0x09, false}},
    {SDL_SCANCODE_SPACE, {0x20, false}},
    {SDL_SCANCODE_MINUS, {0xBD, false}},
    {SDL_SCANCODE_EQUALS, {0xBB, false}},
    {SDL_SCANCODE_LEFTBRACKET, {0xDB, false}},
    {SDL_SCANCODE_RIGHTBRACKET, {0xDD, false}},
    {SDL_SCANCODE_BACKSLASH, {0xDC, false}},
    {SDL_SCANCODE_NONUSHASH, {0xDC, false}},  // same scan code as backslash
    {SDL_SCANCODE_SEMICOLON, {0xBA, false}},
    {SDL_SCANCODE_APOSTROPHE, {0xDE, false}},
    {SDL_SCANCODE_GRAVE, {0xC0, false}},
    {SDL_SCANCODE_COMMA, {0xBC, false}},
    {SDL_SCANCODE_PERIOD, {0xBE, false}},
    {SDL_SCANCODE_SLASH, {0xBF, false}},
    {SDL_SCANCODE_NONUSBACKSLASH, {0xE2, false}},
    {SDL_SCANCODE_CAPSLOCK, {0x14, false}},
    {SDL_SCANCODE_PRINTSCREEN, {0x2C, kExtended}},
    {SDL_SCANCODE_SCROLLLOCK, {0x91, false}},
    {SDL_SCANCODE_PAUSE, {0x13, false}},
    {SDL_SCANCODE_INSERT, {0x2D, kExtended}},
    {SDL_SCANCODE_HOME, {0x24, kExtended}},
    {SDL_SCANCODE_PAGEUP, {0x21, kExtended}},
    {SDL_SCANCODE_DELETE, {0x2E, kExtended}},
    {SDL_SCANCODE_END, {0x23, kExtended}},
    {SDL_SCANCODE_PAGEDOWN, {0x22, kExtended}},
    {SDL_SCANCODE_RIGHT, {0x27, kExtended}},
    {SDL_SCANCODE_LEFT, {0x25, kExtended}},
    {SDL_SCANCODE_DOWN, {0x28, kExtended}},
    {SDL_SCANCODE_UP, {0x26, kExtended}},
    {SDL_SCANCODE_NUMLOCKCLEAR, {0x90, kExtended}},
    {SDL_SCANCODE_KP_DIVIDE, {0x6F, kExtended}},
    {SDL_SCANCODE_KP_MULTIPLY, {0x6A, false}},
    {SDL_SCANCODE_KP_MINUS, {0x6D, false}},
    {SDL_SCANCODE_KP_PLUS, {0x6B, false}},
    {SDL_SCANCODE_KP_ENTER, {0x0D, kExtended}},
    {SDL_SCANCODE_KP_0, {0x60, false}},
    {SDL_SCANCODE_KP_PERIOD, {0x6E, false}},
    {SDL_SCANCODE_APPLICATION, {0x5D, kExtended}},
    {SDL_SCANCODE_MENU, {0x5D, kExtended}},
    {SDL_SCANCODE_LCTRL, {0xA2, false}},
    {SDL_SCANCODE_LSHIFT, {0xA0, false}},
    {SDL_SCANCODE_LALT, {0xA4, false}},
    {SDL_SCANCODE_LGUI, {0x5B, kExtended}},
    {SDL_SCANCODE_RCTRL, {0xA3, kExtended}},
    {SDL_SCANCODE_RSHIFT, {0xA1, false}},  // not extended: its own scan code
    {SDL_SCANCODE_RALT, {0xA5, kExtended}},
    {SDL_SCANCODE_RGUI, {0x5C, kExtended}},
};

// An inclusive range of SDL scancodes mapped to consecutive virtual keys, starting at
// first_virtual_key and never extended.
struct Run {
  SDL_Scancode first;
  SDL_Scancode last;
  uint8_t first_virtual_key;
};

// SDL numbers these keys in the same order as Windows.
constexpr Run kRuns[] = {
    {SDL_SCANCODE_A, SDL_SCANCODE_Z, 0x41},
    {SDL_SCANCODE_1, SDL_SCANCODE_9, 0x31},  // SDL_SCANCODE_0 follows 9
    {SDL_SCANCODE_0, SDL_SCANCODE_0, 0x30},
    {SDL_SCANCODE_F1, SDL_SCANCODE_F12, 0x70},
    {SDL_SCANCODE_F13, SDL_SCANCODE_F24, 0x7C},
    {SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_9, 0x61},
};

// The loops use int because the scancode enum is stepped through by value.
constexpr std::array<WindowsKey, SDL_NUM_SCANCODES> make_table() {
  std::array<WindowsKey, SDL_NUM_SCANCODES> table{};
  for (const Run& run : kRuns) {
    for (int code = run.first; code <= run.last; ++code) {
      // Example: SDL_SCANCODE_C is two past SDL_SCANCODE_A, so it gets that run's
      // first_virtual_key + 2.
      table[static_cast<size_t>(code)] = {static_cast<uint8_t>(run.first_virtual_key + (code - run.first)), false};
    }
  }
  // Single keys are written after the runs, so a scancode listed in both places takes the
  // single-key value.
  for (const KeyOf& key : kKeys) table[key.scancode] = key.key;
  return table;
}

// Being constexpr, the whole table is fixed during compilation: no startup work and no
// initialization-order concerns.
constexpr std::array<WindowsKey, SDL_NUM_SCANCODES> kTable = make_table();

}  // namespace

WindowsKey windows_key_of(SDL_Scancode scancode) {
  const auto index = static_cast<size_t>(scancode);
  // A scancode at or beyond SDL_NUM_SCANCODES gets WindowsKey{} instead of a read past the array.
  return index < kTable.size() ? kTable[index] : WindowsKey{};
}

std::optional<InputPacket> key_record(const SDL_KeyboardEvent& event) {
  const WindowsKey key = windows_key_of(event.keysym.scancode);
  // Keys the table does not map send nothing.
  if (key.virtual_key == 0) return std::nullopt;
  // Any other event type, such as SDL_KEYUP, is sent as a release. Auto-repeated key-downs are not
  // filtered here and go out as further presses.
  const bool down = event.type == SDL_KEYDOWN;
  // The scan code sent comes from the virtual key through scan_code_of, not from SDL's scancode.
  return InputPacket::key(down, key.virtual_key, scan_code_of(key.virtual_key), key.extended);
}

}  // namespace vn::launcher
