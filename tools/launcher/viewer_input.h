#pragma once

#include <SDL_events.h>

#include <vector>

#include "held_inputs.h"
#include "input/input_packet.h"

namespace vn::launcher {

// Turns a window's SDL events into the agent's input records (docs/input.md)
// and keeps what they hold down. Pure: no SDL call, single-threaded. Which
// events to pass (e.g. motion only while the pointer is captured) is the
// caller's choice.
//
//   - SDL_KEYDOWN / SDL_KEYUP: a key record by physical key (sdl_key_map.h);
//     auto-repeated key-downs pass as further key-downs, as on Windows.
//   - SDL_MOUSEMOTION: relative motion (xrel, yrel) with the current button
//     mask; a motion beyond the i16 range is split into several records.
//   - SDL_MOUSEBUTTONDOWN / UP: left, right and middle change the mask and
//     send it in a buttons record; other buttons and no change send nothing.
//   - SDL_MOUSEWHEEL: vertical only (the records have no horizontal wheel),
//     120 per notch, positive away from the user, from preciseY where this
//     SDL has it; fractions of a unit carry over to the next event.
//   - focus lost, window close and quit: the releases of everything held.
class ViewerInput {
 public:
  // Appends the records for `event` to `records` (none for other events).
  void translate(const SDL_Event& event, std::vector<InputPacket>& records);

  // The releases of everything held (see HeldInputs::release_all).
  std::vector<InputPacket> release_all() { return held_.release_all(); }
  const HeldInputs& held() const { return held_; }

 private:
  void add(const InputPacket& record, std::vector<InputPacket>& records);
  void motion(const SDL_MouseMotionEvent& event, std::vector<InputPacket>& records);
  void button(const SDL_MouseButtonEvent& event, std::vector<InputPacket>& records);
  void wheel(const SDL_MouseWheelEvent& event, std::vector<InputPacket>& records);

  HeldInputs held_;
  double wheel_rest_ = 0;  // wheel units not sent yet, |rest| < 1
};

}  // namespace vn::launcher
