#include "input_forwarder.h"

#include <spdlog/spdlog.h>

namespace vn::viewer {
namespace {

bool is_enter(const SDL_KeyboardEvent& key) {
  return key.keysym.scancode == SDL_SCANCODE_RETURN || key.keysym.scancode == SDL_SCANCODE_KP_ENTER;
}

bool is_chord(const SDL_KeyboardEvent& key) {
  return is_enter(key) && (key.keysym.mod & KMOD_CTRL) != 0 && (key.keysym.mod & KMOD_ALT) != 0;
}

}  // namespace

bool InputForwarder::on_event(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
      if (is_chord(event.key)) {
        swallow_enter_up_ = true;
        if (event.key.repeat == 0) {
          set_captured(!captured_);
          return true;
        }
        return false;
      }
      break;
    case SDL_KEYUP:
      if (swallow_enter_up_ && is_enter(event.key)) {
        swallow_enter_up_ = false;
        return false;
      }
      break;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
      if (!captured_) return false;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST || event.window.event == SDL_WINDOWEVENT_CLOSE) {
        forward(event);  // the releases
        const bool was_captured = captured_;
        set_captured(false);
        return was_captured;
      }
      return false;
    default:
      break;
  }
  forward(event);
  return false;
}

void InputForwarder::release_all() {
  for (const InputPacket& record : input_.release_all()) send_(record);
}

void InputForwarder::forward(const SDL_Event& event) {
  records_.clear();
  input_.translate(event, records_);
  for (const InputPacket& record : records_) send_(record);
}

void InputForwarder::set_captured(bool captured) {
  if (captured == captured_) return;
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
