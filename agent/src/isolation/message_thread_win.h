#pragma once

#include <windows.h>

#include <functional>

namespace vn::isolation {

// A thread with a message queue of its own, for the keyboard hook and the tray
// window: `body` runs on it once its queue exists and pumps messages until a
// quit message. A Win32 thread rather than std::thread, so that stop() can
// wait with a time limit (the crash path must not hang on it).
class MessageThread {
 public:
  MessageThread() = default;
  ~MessageThread() { stop(INFINITE); }
  MessageThread(const MessageThread&) = delete;
  MessageThread& operator=(const MessageThread&) = delete;

  // Starts the thread and waits until its queue exists. False when it could
  // not start.
  bool start(std::function<void()> body);
  // Posts a quit message and waits up to `wait_ms` for the thread to end.
  // True when it ended (or never ran). Harmless twice.
  bool stop(DWORD wait_ms);
  bool running() const { return thread_ != nullptr; }

 private:
  static DWORD WINAPI run(void* self);

  std::function<void()> body_;
  HANDLE thread_ = nullptr;
  HANDLE ready_ = nullptr;
  DWORD thread_id_ = 0;
};

// Pumps the calling thread's messages until WM_QUIT.
void pump_messages_until_quit();

}  // namespace vn::isolation
