#include "isolation/message_thread_win.h"

namespace vn::isolation {

bool MessageThread::start(std::function<void()> body) {
  stop(INFINITE);
  body_ = std::move(body);
  ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ready_ == nullptr) return false;
  thread_ = CreateThread(nullptr, 0, &MessageThread::run, this, 0, &thread_id_);
  if (thread_ == nullptr) {
    CloseHandle(ready_);
    ready_ = nullptr;
    return false;
  }
  WaitForSingleObject(ready_, INFINITE);
  return true;
}

bool MessageThread::stop(DWORD wait_ms) {
  if (thread_ == nullptr) return true;
  PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  const bool ended = WaitForSingleObject(thread_, wait_ms) == WAIT_OBJECT_0;
  if (!ended) return false;  // left running: the crash path goes on without it
  CloseHandle(thread_);
  CloseHandle(ready_);
  thread_ = nullptr;
  ready_ = nullptr;
  thread_id_ = 0;
  return true;
}

DWORD WINAPI MessageThread::run(void* self) {
  auto* thread = static_cast<MessageThread*>(self);
  MSG message;
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
  SetEvent(thread->ready_);
  thread->body_();
  return 0;
}

void pump_messages_until_quit() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace vn::isolation
