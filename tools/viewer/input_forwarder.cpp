/*
 * Turns SDL events into input packets passed to `send_`, keeping the Ctrl+Alt chords for the
 * viewer. on_event() turns a chord's key-down into an Action and swallows that key's key-up. It
 * drops mouse events unless the pointer is captured, and on focus loss or close it releases the
 * pointer. set_captured() switches SDL's relative mouse mode and, only when that succeeds, sends
 * releases for everything held.
 */
#include "input_forwarder.h"

#include <spdlog/spdlog.h>

namespace vn::viewer {
namespace {

using Action = InputForwarder::Action;

// The chord `key` completes with Ctrl and Alt held, if any.
Action chord_of(const SDL_KeyboardEvent& key) {
  // Both a Ctrl and an Alt must be held, on either side.
  if ((key.keysym.mod & KMOD_CTRL) == 0 || (key.keysym.mod & KMOD_ALT) == 0) return Action::kNone;
  switch (key.keysym.scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return Action::kCaptureChanged;
    case SDL_SCANCODE_O: return Action::kToggleOverlay;
    default: return Action::kNone;
  }
}

}  // namespace

Action InputForwarder::on_event(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
      if (const Action chord = chord_of(event.key); chord != Action::kNone) {
        // Stored even for a repeat, so the key-up is always swallowed; only the latest chord key
        // is remembered.
        swallowed_ = event.key.keysym.scancode;
        // Holding the chord down toggles capture once, not on every auto-repeat.
        if (event.key.repeat != 0) return Action::kNone;
        if (chord == Action::kCaptureChanged) set_captured(!captured_);
        return chord;
      }
      break;
    case SDL_KEYUP:
      // Only the chord key's own release is swallowed; the releases of Ctrl and Alt still go
      // through.
      if (swallowed_ != SDL_SCANCODE_UNKNOWN && event.key.keysym.scancode == swallowed_) {
        swallowed_ = SDL_SCANCODE_UNKNOWN;
        return Action::kNone;
      }
      break;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
      if (!captured_) return Action::kNone;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST || event.window.event == SDL_WINDOWEVENT_CLOSE) {
        forward(event);  // the releases
        const bool was_captured = captured_;
        set_captured(false);
        return was_captured ? Action::kCaptureChanged : Action::kNone;
      }
      return Action::kNone;
    default:
      break;
  }
  forward(event);
  return Action::kNone;
}

void InputForwarder::release_all() {
  for (const InputPacket& record : input_.release_all()) send_(record);
}

void InputForwarder::forward(const SDL_Event& event) {
  // `records_` is reused between events, so it is cleared first to keep the last event's packets
  // from being sent again.
  records_.clear();
  input_.translate(event, records_);
  for (const InputPacket& record : records_) send_(record);
}

void InputForwarder::set_captured(bool captured) {
  // An unchanged state sends no releases.
  if (captured == captured_) return;
  // When SDL refuses, `captured_` keeps its old value and nothing is released.
  if (SDL_SetRelativeMouseMode(captured ? SDL_TRUE : SDL_FALSE) != 0) {
    spdlog::warn("cannot {} the pointer: {}", captured ? "capture" : "release", SDL_GetError());
    return;
  }
  captured_ = captured;
  // The chord's Ctrl and Alt went to the agent before the chord was known:
  // let go of them (and of anything else held, buttons included).
  release_all();
}

}  // namespace vn::viewer
