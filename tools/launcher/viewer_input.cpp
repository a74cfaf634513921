/*
 * Translates SDL keyboard, mouse and window events into InputPacket records appended to a caller's
 * vector, while tracking what is held down in held_. translate dispatches by event type to
 * key_record, motion, button or wheel. Each record they emit goes through add, which notes it in
 * held_ before appending, so held_.buttons() already reflects earlier records when the next motion
 * or buttons record is built. Wheel fractions carry over between calls in wheel_rest_. Focus loss,
 * window close and quit append held_.release_all() directly, not through add.
 */
#include "viewer_input.h"

#include <SDL_mouse.h>
#include <SDL_version.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "sdl_key_map.h"

namespace vn::launcher {
namespace {

// 32767; the lower bound also uses -32767 rather than -32768, which keeps splitting symmetric.
constexpr int64_t kStepMax = std::numeric_limits<int16_t>::max();
constexpr double kWheelUnitsPerNotch = 120.0;

// The part of `remaining` that fits one i16 step (symmetric, so that a
// negative motion takes as many steps as a positive one).
int16_t step_of(int64_t remaining) {
  // Example: 40000 gives 32767 now and 7233 next; -40000 gives -32767 and then -7233.
  return static_cast<int16_t>(std::clamp(remaining, -kStepMax, kStepMax));
}

// Any other button maps to 0, so button() sees no change in the mask and emits nothing.
uint8_t button_bit(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return kButtonLeft;
    case SDL_BUTTON_RIGHT: return kButtonRight;
    case SDL_BUTTON_MIDDLE: return kButtonMiddle;
    default: return 0;
  }
}

double wheel_notches(const SDL_MouseWheelEvent& event) {
#if SDL_VERSION_ATLEAST(2, 0, 18)
  // preciseY carries fractional notches from smooth-scrolling devices.
  const double notches = event.preciseY;
#else
  const double notches = event.y;
#endif
  // Undoes a flipped direction so the sign means the same for every device.
  return event.direction == SDL_MOUSEWHEEL_FLIPPED ? -notches : notches;
}

bool releases_everything(const SDL_Event& event) {
  if (event.type == SDL_QUIT) return true;
  return event.type == SDL_WINDOWEVENT &&
         (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST || event.window.event == SDL_WINDOWEVENT_CLOSE);
}

}  // namespace

void ViewerInput::translate(const SDL_Event& event, std::vector<InputPacket>& records) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // key_record yields nothing for keys it does not map, and then no record is added.
      if (const std::optional<InputPacket> record = key_record(event.key)) add(*record, records);
      return;
    case SDL_MOUSEMOTION:
      motion(event.motion, records);
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      button(event.button, records);
      return;
    case SDL_MOUSEWHEEL:
      wheel(event.wheel, records);
      return;
    default:
      break;
  }
  // Reached only for event types not handled by the switch.
  if (releases_everything(event)) {
    const std::vector<InputPacket> releases = held_.release_all();
    records.insert(records.end(), releases.begin(), releases.end());
  }
}

void ViewerInput::add(const InputPacket& record, std::vector<InputPacket>& records) {
  // Noting before appending keeps held_ in step with exactly the records handed out.
  held_.note(record);
  records.push_back(record);
}

void ViewerInput::motion(const SDL_MouseMotionEvent& event, std::vector<InputPacket>& records) {
  int64_t dx = event.xrel;
  int64_t dy = event.yrel;
  // Example: xrel 40000, yrel 10 gives (32767, 10) then (7233, 0); zero motion gives no record.
  while (dx != 0 || dy != 0) {
    const int16_t step_x = step_of(dx);
    const int16_t step_y = step_of(dy);
    add(InputPacket::mouse_move(step_x, step_y, held_.buttons()), records);
    dx -= step_x;
    dy -= step_y;
  }
}

void ViewerInput::button(const SDL_MouseButtonEvent& event, std::vector<InputPacket>& records) {
  const uint8_t bit = button_bit(event.button);
  const uint8_t before = held_.buttons();
  const auto after = static_cast<uint8_t>(event.type == SDL_MOUSEBUTTONDOWN ? before | bit : before & ~bit);
  // Only a real change is sent, so a second down of an already-held button emits nothing.
  if (after != before) add(InputPacket::mouse_buttons(after), records);
}

void ViewerInput::wheel(const SDL_MouseWheelEvent& event, std::vector<InputPacket>& records) {
  // Example: rest 0.4 plus preciseY 0.5 gives 0.4 + 60 = 60.4 units, so 60 is sent and 0.4 kept.
  const double units = wheel_rest_ + wheel_notches(event) * kWheelUnitsPerNotch;
  // A NaN or infinite total drops this event and the carried fraction.
  if (!std::isfinite(units)) {
    wheel_rest_ = 0;
    return;
  }
  // One record at most: a turn beyond the i16 range (273 notches) is cut.
  const double whole = std::clamp(std::trunc(units), double(-kStepMax), double(kStepMax));
  // The fraction is kept only when no clamping happened; 40000.7 units sends 32767 and keeps 0.
  wheel_rest_ = whole == std::trunc(units) ? units - whole : 0;
  // A total under one unit, e.g. 0.3, sends nothing and waits in wheel_rest_.
  if (whole != 0) add(InputPacket::wheel(static_cast<int16_t>(whole)), records);
}

}  // namespace vn::launcher
