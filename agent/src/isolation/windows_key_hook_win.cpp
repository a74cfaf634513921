/*
 * Installs a low-level keyboard hook from the message thread and swallows every Windows-key event
 * while that thread pumps messages; the hook is removed once the pump ends.
 */
#include "isolation/windows_key_hook_win.h"

#include <spdlog/spdlog.h>

namespace vn::isolation {

LRESULT CALLBACK WindowsKeyHook::procedure(int code, WPARAM message, LPARAM data) {
  if (code >= 0) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    // Returning 1 without calling the next hook keeps the key from later hooks and from the
    // system.
    if (key->vkCode == VK_LWIN || key->vkCode == VK_RWIN) return 1;
  }
  return CallNextHookEx(nullptr, code, message, data);
}

void WindowsKeyHook::start() {
  thread_.start([] {
    // Low-level hook callbacks arrive through this thread's message loop, so the hook is installed
    // here.
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &WindowsKeyHook::procedure, GetModuleHandleW(nullptr), 0);
    if (hook == nullptr) {
      spdlog::warn("SessionIsolation: SetWindowsHookExW failed (err={})", GetLastError());
      return;
    }
    spdlog::info("SessionIsolation: low-level keyboard hook installed (Windows key blocked)");
    pump_messages_until_quit();
    UnhookWindowsHookEx(hook);
  });
}

}  // namespace vn::isolation
