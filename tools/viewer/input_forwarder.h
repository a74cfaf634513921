#pragma once

#include <SDL.h>

#include <functional>
#include <vector>

#include "input/input_packet.h"
#include "viewer_input.h"

namespace vn::viewer {

// The window's keyboard and mouse on their way to the agent. Keys go while
// the window has the focus; the mouse (motion, buttons, wheel) only while the
// pointer is captured (SDL's relative mode), since the records carry relative
// motion only. Two chords stay here: Ctrl+Alt+Enter captures and releases the
// pointer, Ctrl+Alt+O shows and hides the overlay; their last key is not
// sent (neither down nor up), and on a capture change everything held (the
// chord's Ctrl and Alt among it) is released on the agent. Losing the focus
// or closing the window releases the pointer and sends the releases of
// everything held. Main thread only.
class InputForwarder {
 public:
  using Send = std::function<void(const InputPacket&)>;
  static constexpr const char* kCaptureChord = "Ctrl+Alt+Enter";
  static constexpr const char* kOverlayChord = "Ctrl+Alt+O";

  enum class Action { kNone, kCaptureChanged, kToggleOverlay };

  explicit InputForwarder(Send send) : send_(std::move(send)) {}

  // Every event of the window.
  Action on_event(const SDL_Event& event);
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
  SDL_Scancode swallowed_ = SDL_SCANCODE_UNKNOWN;  // a chord's last key, down: its key-up is not sent either
};

}  // namespace vn::viewer
