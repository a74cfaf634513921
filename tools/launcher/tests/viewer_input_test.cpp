/*
 * Tests ViewerInput, which turns SDL events into the InputPacket records sent to the agent, and
 * HeldInputs, which tracks held keys and the mouse button mask. The helpers build synthetic SDL
 * events, and translate_all feeds them in order through one ViewerInput, collecting every record
 * that translate appends. A table test compares whole record sequences. It covers key repeats,
 * button masks carried by motion, splitting motion to fit i16, wheel units of 120 per notch with
 * fractions carried over, and releases on focus loss, window close and quit. Two more tests cover
 * release_all and how HeldInputs tells keys apart.
 */
#include <gtest/gtest.h>

#include <vector>

#include "viewer_input.h"

namespace vn::launcher {
namespace {

// An auto-repeat press differs from a first press only in key.repeat; the first case expects both
// to produce the same down record.
SDL_Event key(bool down, SDL_Scancode scancode, bool repeat = false) {
  SDL_Event event{};
  event.key.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.repeat = repeat ? 1 : 0;
  event.key.keysym.scancode = scancode;
  return event;
}

SDL_Event motion(Sint32 xrel, Sint32 yrel) {
  SDL_Event event{};
  event.motion.type = SDL_MOUSEMOTION;
  event.motion.xrel = xrel;
  event.motion.yrel = yrel;
  event.motion.x = 400;  // absolute position: not used
  event.motion.y = 300;
  return event;
}

SDL_Event button(bool down, Uint8 which) {
  SDL_Event event{};
  event.button.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.button.button = which;
  event.button.clicks = 1;
  return event;
}

// The integer y is the notches truncated toward zero, so wheel(0.25f) has y 0. The expected
// wheel(30) record can therefore only come from preciseY (0.25 × 120).
SDL_Event wheel(float notches, bool flipped = false, Sint32 x = 0) {
  SDL_Event event{};
  event.wheel.type = SDL_MOUSEWHEEL;
  event.wheel.x = x;
  event.wheel.y = static_cast<Sint32>(notches);
  event.wheel.preciseX = static_cast<float>(x);
  event.wheel.preciseY = notches;
  // Flipping negates the turn: wheel(1, true) is expected as wheel(-120).
  event.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
  return event;
}

SDL_Event window(Uint8 what) {
  SDL_Event event{};
  event.window.type = SDL_WINDOWEVENT;
  event.window.event = what;
  return event;
}

SDL_Event quit() {
  SDL_Event event{};
  event.type = SDL_QUIT;
  return event;
}

// Expected key records. Down and up differ only in the first flag, and right Alt is the only one
// with the last (extended) flag set.
const InputPacket kShiftDown = InputPacket::key(true, 0xA0, 0x2A, false);
const InputPacket kShiftUp = InputPacket::key(false, 0xA0, 0x2A, false);
const InputPacket kADown = InputPacket::key(true, 0x41, 0x1E, false);
const InputPacket kAUp = InputPacket::key(false, 0x41, 0x1E, false);
const InputPacket kRightAltDown = InputPacket::key(true, 0xA5, 0x38, true);
const InputPacket kRightAltUp = InputPacket::key(false, 0xA5, 0x38, true);

// One ViewerInput sees every event, so held keys and the button mask carry from one event to the
// next.
std::vector<InputPacket> translate_all(ViewerInput& input, const std::vector<SDL_Event>& events) {
  std::vector<InputPacket> records;
  for (const SDL_Event& event : events) input.translate(event, records);
  return records;
}

TEST(LauncherViewerInput, EventsBecomeTheAgentsRecords) {
  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    std::vector<InputPacket> records;
  };
  // Worked numbers: 70000 is split into 32767 + 32767 + 4466, and -40000 into -32767 + -7233, with
  // 0 on the exhausted axis. Wheel fractions accumulate: 0.005 is 0.6 units, so the second one
  // emits 1 and leaves 0.2. Then 0.2 - 0.6 - 0.6 reaches -1.0 and emits -1. Motion of (0, 0),
  // X1/X2 buttons and repeated or unmatched button changes emit nothing.
  const Case cases[] = {
      {"keys, auto-repeat included",
       {key(true, SDL_SCANCODE_LSHIFT), key(true, SDL_SCANCODE_A), key(true, SDL_SCANCODE_A, true),
        key(false, SDL_SCANCODE_A), key(false, SDL_SCANCODE_LSHIFT)},
       {kShiftDown, kADown, kADown, kAUp, kShiftUp}},
      {"a key without a code", {key(true, SDL_SCANCODE_MUTE), key(false, SDL_SCANCODE_MUTE)}, {}},
      {"motion carries the button mask",
       {motion(5, -3), button(true, SDL_BUTTON_LEFT), motion(-1, 2), button(true, SDL_BUTTON_RIGHT),
        button(true, SDL_BUTTON_MIDDLE), button(false, SDL_BUTTON_LEFT), motion(0, 1), button(false, SDL_BUTTON_RIGHT),
        button(false, SDL_BUTTON_MIDDLE)},
       {InputPacket::mouse_move(5, -3, 0), InputPacket::mouse_buttons(kButtonLeft),
        InputPacket::mouse_move(-1, 2, kButtonLeft), InputPacket::mouse_buttons(kButtonLeft | kButtonRight),
        InputPacket::mouse_buttons(kButtonLeft | kButtonRight | kButtonMiddle),
        InputPacket::mouse_buttons(kButtonRight | kButtonMiddle), InputPacket::mouse_move(0, 1, kButtonRight | kButtonMiddle),
        InputPacket::mouse_buttons(kButtonMiddle), InputPacket::mouse_buttons(0)}},
      {"no motion, extra buttons, a button already down or up",
       {motion(0, 0), button(true, SDL_BUTTON_X1), button(false, SDL_BUTTON_X2), button(false, SDL_BUTTON_LEFT),
        button(true, SDL_BUTTON_LEFT), button(true, SDL_BUTTON_LEFT)},
       {InputPacket::mouse_buttons(kButtonLeft)}},
      {"motion beyond i16 in steps",
       {motion(70000, -40000), motion(-32768, 0)},
       {InputPacket::mouse_move(32767, -32767, 0), InputPacket::mouse_move(32767, -7233, 0),
        InputPacket::mouse_move(4466, 0, 0), InputPacket::mouse_move(-32767, 0, 0), InputPacket::mouse_move(-1, 0, 0)}},
      {"wheel notches, flipped, horizontal ignored",
       {wheel(1), wheel(-2), wheel(1, true), wheel(0, false, 3)},
       {InputPacket::wheel(120), InputPacket::wheel(-240), InputPacket::wheel(-120)}},
      {"fine wheel steps and fractions of a unit add up",
       {wheel(0.25f), wheel(0.005f), wheel(0.005f), wheel(-0.005f), wheel(-0.005f), wheel(-0.005f)},
       {InputPacket::wheel(30), InputPacket::wheel(1), InputPacket::wheel(-1)}},
      {"a wheel turn beyond i16 is cut to one record", {wheel(1000)}, {InputPacket::wheel(32767)}},
      {"focus loss releases keys (latest first) and buttons, once",
       {key(true, SDL_SCANCODE_LSHIFT), key(true, SDL_SCANCODE_RALT), button(true, SDL_BUTTON_MIDDLE),
        window(SDL_WINDOWEVENT_FOCUS_LOST), window(SDL_WINDOWEVENT_FOCUS_LOST), motion(1, 1)},
       {kShiftDown, kRightAltDown, InputPacket::mouse_buttons(kButtonMiddle), kRightAltUp, kShiftUp,
        InputPacket::mouse_buttons(0), InputPacket::mouse_move(1, 1, 0)}},
      {"window close and quit release too",
       {key(true, SDL_SCANCODE_A), window(SDL_WINDOWEVENT_CLOSE), button(true, SDL_BUTTON_LEFT), quit(),
        window(SDL_WINDOWEVENT_FOCUS_GAINED)},
       {kADown, kAUp, InputPacket::mouse_buttons(kButtonLeft), InputPacket::mouse_buttons(0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh ViewerInput per case, so no held state leaks between cases.
    ViewerInput input;
    EXPECT_EQ(translate_all(input, c.events), c.records);
  }
}

// Shift A and right Alt go down, A comes up again and the right button goes down, so only right
// Alt and the button are still held when release_all runs.
TEST(LauncherViewerInput, ReleaseAllLetsGoOfWhatIsHeldAndForgetsIt) {
  ViewerInput input;
  translate_all(input, {key(true, SDL_SCANCODE_A), key(true, SDL_SCANCODE_RALT), key(false, SDL_SCANCODE_A),
                        button(true, SDL_BUTTON_RIGHT)});
  EXPECT_TRUE(input.held().key_held(0xA5, true));
  EXPECT_FALSE(input.held().key_held(0x41, false));
  EXPECT_EQ(input.held().buttons(), kButtonRight);

  // release_all returns ups only for what is still held, followed by a buttons(0) record, and then
  // clears the state. The second call returns nothing.
  EXPECT_EQ(input.release_all(), (std::vector<InputPacket>{kRightAltUp, InputPacket::mouse_buttons(0)}));
  EXPECT_EQ(input.held().keys_held(), 0u);
  EXPECT_TRUE(input.release_all().empty());
  // The mask starts again from nothing.
  EXPECT_EQ(translate_all(input, {motion(2, 0)}), (std::vector<InputPacket>{InputPacket::mouse_move(2, 0, 0)}));
}

// A key is identified by its code plus its extended flag, so Enter and keypad Enter are held
// separately. Repeated downs do not add to the count, and an up for a key that is not held is
// ignored.
TEST(LauncherHeldInputs, KeysAreToldApartByCodeAndExtendedFlag) {
  const InputPacket enter = InputPacket::key(true, 0x0D, 0x1C, false);
  const InputPacket keypad_enter = InputPacket::key(true, 0x0D, 0x1C, true);
  HeldInputs held;
  held.note(enter);
  held.note(keypad_enter);
  held.note(enter);  // a repeat
  EXPECT_EQ(held.keys_held(), 2u);
  held.note(InputPacket::key(false, 0x0D, 0x1C, false));
  EXPECT_FALSE(held.key_held(0x0D, false));
  EXPECT_TRUE(held.key_held(0x0D, true));
  held.note(InputPacket::key(false, 0x41, 0x1E, false));  // not held: nothing changes
  held.note(InputPacket::wheel(120));
  held.note(InputPacket::mouse_move(1, 1, kButtonLeft));  // the mask of a move counts
  // buttons(0) appears because the left bit came from a move's mask, while the wheel record added
  // nothing to the held state.
  EXPECT_EQ(held.release_all(),
            (std::vector<InputPacket>{InputPacket::key(false, 0x0D, 0x1C, true), InputPacket::mouse_buttons(0)}));
}

}  // namespace
}  // namespace vn::launcher
