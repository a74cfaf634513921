#pragma once

#include <X11/Xlib.h>

namespace vn {

// The X error policy of the input injection's displays: a protocol error
// (BadValue for a keycode, say) is logged, rate-limited, and never ends the
// process; an I/O error returns so that the display's exit handler
// (XSetIOErrorExitHandler) decides what a lost connection does.
//
// Xlib's handlers are process-wide, so they are installed once and chain to
// the handlers that were there before for every other display: the capture's,
// or Xlib's defaults. (A handler installed later that does not chain, such as
// the capture's, takes these displays over too; it does not exit on them either.)
void install_input_x11_error_handlers();

// Puts `display` under the policy above, or takes it out before it is closed.
void watch_input_display(Display* display);
void forget_input_display(Display* display);

}  // namespace vn
