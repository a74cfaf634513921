#pragma once

#include "isolation/message_thread_win.h"

namespace vn::isolation {

// A low-level keyboard hook on a thread of its own that swallows the Windows
// keys (virtual keys 91 and 92), down and up, while it is installed, so that
// the Start menu does not open over the streamed desktop.
class WindowsKeyHook {
 public:
  // Starts the thread; it logs whether the hook was installed.
  void start();
  // Ends the thread (the hook goes with it), waiting up to `wait_ms`.
  bool stop(DWORD wait_ms) { return thread_.stop(wait_ms); }
  bool running() const { return thread_.running(); }

  // The hook procedure (exposed for tests).
  static LRESULT CALLBACK procedure(int code, WPARAM message, LPARAM data);

 private:
  MessageThread thread_;
};

}  // namespace vn::isolation
