#pragma once

#include <SDL.h>

#include <functional>

#include "input/input_packet.h"
#include "viewer_input.h"

namespace vn::viewer {

// The window's keyboard and mouse on their way to the agent. Keys go while
// the window has the focus; the mouse (motion, buttons, wheel) only while the
// pointer is captured (SDL's relative mode), since the records carry relative
// motion only. Ctrl+Alt+Enter captures and releases the pointer; its Enter
// is not sent, and everything held (the chord's Ctrl and Alt) is released
// on the agent when it toggles. Losing the focus or closing the window releases the pointer
// and sends the releases of everything held. Main thread only.
class InputForwarder {
 public:
  using Send = std::function<void(const InputPacket&)>;
  static constexpr const char* kCaptureChord = "Ctrl+Alt+Enter";

  explicit InputForwarder(Send send) : send_(std::move(send)) {}

  // Every event of the window; true when it changed the capture.
  bool on_event(const SDL_Event& event);
  // Sends the releases of everything held (before the session ends).
  void release_all();
  bool captured() const { return captured_; }

 private:
  void set_captured(bool captured);
  void forward(const SDL_Event& event);

  Send send_;
  launcher::ViewerInput input_;
  std::vector<InputPacket> records_;
  bool captured_ = false;
  bool swallow_enter_up_ = false;  // the chord's Enter is down: its key-up is not sent either
};

}  // namespace vn::viewer
