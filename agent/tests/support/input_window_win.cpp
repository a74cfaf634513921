/*
 * Gives a test a real top-level window that logs the keyboard, mouse and size messages its thread
 * receives, so the test can check what arrived. The constructor creates the window and passes
 * `this` through creation, and the static proc uses that pointer to append to messages_. prepare()
 * brings the window to the front and empties the log. The wait_* and pump_for calls run the
 * thread's message loop, which is the only way proc runs and messages_ grows. The find_* calls
 * then search what was logged.
 */
#include "support/input_window_win.h"

namespace vn::test {

bool is_key_message(UINT id) { return id == WM_KEYDOWN || id == WM_KEYUP || id == WM_SYSKEYDOWN || id == WM_SYSKEYUP; }
bool is_down_message(UINT id) { return id == WM_KEYDOWN || id == WM_SYSKEYDOWN; }
// Bit 24 of a keystroke lparam is the extended-key flag, set for keys such as the right-hand Ctrl
// or the arrow keys.
bool is_extended(const InputMessage& message) { return (message.lparam & (1 << 24)) != 0; }
// Bits 16 to 23 of the lparam hold the scan code. The mask drops the extended flag, so an extended
// key's code fits in eight bits.
uint16_t scan_code_of(const InputMessage& message) { return static_cast<uint16_t>((message.lparam >> 16) & 0xFF); }
bool key_is_down(int virtual_key) { return (GetAsyncKeyState(virtual_key) & 0x8000) != 0; }

InputWindow::InputWindow(const RECT& rect) : rect_(rect) {
  // The class is registered once per process in a thread-safe static initialiser, and every later
  // window reuses the atom.
  static const ATOM window_class = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &InputWindow::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = L"vn_input_test_window";
    return RegisterClassW(&wc);
  }();
  // `this` goes in as the creation parameter, where proc reads it back at WM_NCCREATE.
  hwnd_ = CreateWindowExW(WS_EX_TOPMOST, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(window_class)),
                          L"vn input test", WS_POPUP | WS_VISIBLE, rect_.left, rect_.top, rect_.right - rect_.left,
                          rect_.bottom - rect_.top, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  // On failure the constructor returns without showing anything, and ok() then reports false.
  if (hwnd_ == nullptr) return;
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
}

InputWindow::~InputWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  pump();
}

void InputWindow::prepare() {
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
  SetCursorPos(center().x, center().y);
  // The log is cleared only after focus has settled, so the messages caused by activation and the
  // cursor move are discarded.
  wait_until([this] { return focused(); });
  messages_.clear();
}

bool InputWindow::focused() const { return GetForegroundWindow() == hwnd_ && GetFocus() == hwnd_; }

POINT InputWindow::center() const { return {(rect_.left + rect_.right) / 2, (rect_.top + rect_.bottom) / 2}; }

bool InputWindow::wait_until(const std::function<bool()>& done) {
  // There are at most 200 steps. Each waits up to 10 ms but wakes early when any message arrives,
  // so the whole wait runs to roughly 2 s.
  for (int step = 0; step < kWaitSteps; ++step) {
    pump();
    if (done()) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kWaitStepMs, QS_ALLINPUT);
  }
  // A final pump and check catch input that arrived during the last sleep.
  pump();
  return done();
}

void InputWindow::pump_for(DWORD timeout_ms, const std::function<bool()>& done) {
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  for (;;) {
    pump();
    if (done()) return;
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return;
    // Waits for the time that remains, so the deadline holds however often messages wake the loop.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
}

// The returned pointer points into messages_. The next pump can append and reallocate the vector,
// and clear() empties it, so use the pointer before either happens.
const InputMessage* InputWindow::find_key(bool down, WPARAM virtual_key) const {
  for (const InputMessage& message : messages_) {
    if (is_key_message(message.id) && is_down_message(message.id) == down && message.wparam == virtual_key) {
      return &message;
    }
  }
  return nullptr;
}

const InputMessage* InputWindow::find_any(UINT id) const {
  for (const InputMessage& message : messages_) {
    if (message.id == id) return &message;
  }
  return nullptr;
}

bool InputWindow::wait_for_key(bool down, WPARAM virtual_key) {
  return wait_until([&] { return find_key(down, virtual_key) != nullptr; });
}

bool InputWindow::wait_for(UINT id) {
  return wait_until([&] { return find_any(id) != nullptr; });
}

bool InputWindow::wait_for_key_up(int virtual_key) {
  return wait_until([&] { return !key_is_down(virtual_key); });
}

void InputWindow::pump() {
  MSG message;
  // The null window handle drains messages for every window on this thread, not just this one.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

LRESULT CALLBACK InputWindow::proc(HWND hwnd, UINT id, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE is among the first messages a window gets. Messages before it find no pointer
  // stored and are not logged.
  if (id == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<InputWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) {
    switch (id) {
      case WM_KEYDOWN:
      case WM_KEYUP:
      case WM_SYSKEYDOWN:
      case WM_SYSKEYUP:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
      case WM_RBUTTONDOWN:
      case WM_RBUTTONUP:
      case WM_MBUTTONDOWN:
      case WM_MBUTTONUP:
      case WM_MOUSEWHEEL:
      case WM_MOUSEMOVE:
      case WM_SIZE: self->messages_.push_back({id, wparam, lparam}); break;
      default: break;
    }
  }
  // Every message, logged or not, still gets default handling, so logging does not change how the
  // window behaves.
  return DefWindowProcW(hwnd, id, wparam, lparam);
}

}  // namespace vn::test
