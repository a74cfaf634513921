#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

// A visible top-most window that records the keyboard and mouse messages it
// receives (and its size changes, minimised or restored), for tests of what SendInput delivers (under Wine: inside Xvfb,
// without a window manager). Thread that made it only: it pumps its messages
// while it waits.
namespace vn::test {

struct InputMessage {
  UINT id;
  WPARAM wparam;
  LPARAM lparam;
};

bool is_key_message(UINT id);
bool is_down_message(UINT id);
bool is_extended(const InputMessage& message);
uint16_t scan_code_of(const InputMessage& message);
// The desktop's state of a key or mouse button. Only its release is reliable:
// under X, Wine matches its key state to the X keyboard's (nothing pressed)
// when its window gets the X focus or the pointer, so a key injected down
// can read as up without any message.
bool key_is_down(int virtual_key);

class InputWindow {
 public:
  // Bounded waiting while the window system delivers input; not a time limit.
  static constexpr int kWaitSteps = 200;
  static constexpr DWORD kWaitStepMs = 10;

  // A window over `rect` (screen coordinates).
  explicit InputWindow(const RECT& rect);
  ~InputWindow();
  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;

  bool ok() const { return hwnd_ != nullptr; }

  // Foreground, keyboard focus, the cursor at the centre, nothing recorded.
  void prepare();
  bool focused() const;
  POINT center() const;

  // Pumps messages until `done` holds or the bounded wait runs out; `done`'s last answer.
  bool wait_until(const std::function<bool()>& done);
  // Pumps messages for up to `timeout_ms`, or until `done` holds.
  void pump_for(DWORD timeout_ms, const std::function<bool()>& done);

  // A key message of `virtual_key`, down or up, whether or not Windows made it a system key.
  const InputMessage* find_key(bool down, WPARAM virtual_key) const;
  // The first recorded message `id`, or null.
  const InputMessage* find_any(UINT id) const;
  bool wait_for_key(bool down, WPARAM virtual_key);
  bool wait_for(UINT id);
  // Waited for: Wine answers GetAsyncKeyState from a cache for a few milliseconds.
  bool wait_for_key_up(int virtual_key);

  const std::vector<InputMessage>& messages() const { return messages_; }
  void clear() { messages_.clear(); }

 private:
  static void pump();
  static LRESULT CALLBACK proc(HWND hwnd, UINT id, WPARAM wparam, LPARAM lparam);

  RECT rect_;
  HWND hwnd_ = nullptr;
  std::vector<InputMessage> messages_;
};

}  // namespace vn::test
